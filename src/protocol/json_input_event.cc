// JSON form of InputEvent: an object with exactly one key, the case name, whose value is an object
// of the case's named values ("_0" for the single unnamed value of text and gesture).
#include <array>
#include <string_view>

#include "protocol/json_records.h"

namespace tavlio::wire {

namespace {

// Overload resolution picks the readBody for an alternative, so an InputEvent type without one
// fails to compile in readCase. A missing key or bad value gives false and may leave e partly
// filled; extra keys in the body are ignored.
bool readBody(const Json& b, MoveRelative& e) {
  return ObjectReader(b).field("dx", e.dx).field("dy", e.dy).ok();
}
bool readBody(const Json& b, MoveAbsolute& e) {
  return ObjectReader(b).field("x", e.x).field("y", e.y).ok();
}
bool readBody(const Json& b, ButtonEvent& e) {
  return ObjectReader(b)
      .field("button", e.button)
      .field("down", e.down)
      .field("clickCount", e.clickCount)
      .ok();
}
bool readBody(const Json& b, ScrollEvent& e) {
  return ObjectReader(b).field("dx", e.dx).field("dy", e.dy).ok();
}
bool readBody(const Json& b, ScrollGesture& e) {
  return ObjectReader(b).field("dx", e.dx).field("dy", e.dy).field("phase", e.phase).ok();
}
bool readBody(const Json& b, KeyEvent& e) {
  return ObjectReader(b)
      .field("keyCode", e.keyCode)
      .field("down", e.down)
      .field("flags", e.flags)
      .ok();
}
bool readBody(const Json& b, TextEvent& e) {
  return ObjectReader(b).field("_0", e.text).ok();
}
bool readBody(const Json& b, GestureEvent& e) {
  return ObjectReader(b).field("_0", e.gesture).ok();
}
bool readBody(const Json& b, WindowGrab& e) {
  return ObjectReader(b).field("x", e.x).field("y", e.y).ok();
}
bool readBody(const Json& b, WindowMove& e) {
  return ObjectReader(b).field("dx", e.dx).field("dy", e.dy).field("scale", e.scale).ok();
}
bool readBody(const Json& b, WindowRelease& e) {
  return ObjectReader(b).field("snap", e.snap).ok();
}
// WindowRelease and WindowArrange have the same body, as do MoveRelative and ScrollEvent. Only the
// outer case name tells them apart, so a body must not be matched by its shape.
bool readBody(const Json& b, WindowArrange& e) {
  return ObjectReader(b).field("snap", e.snap).ok();
}
bool readBody(const Json& b, ProbeEvent& e) {
  return ObjectReader(b).field("x", e.x).field("y", e.y).field("id", e.id).ok();
}

// Each body overload must use the same keys as its readBody counterpart, or events written here
// can't be read back. The order of the calls doesn't matter: nlohmann::json keeps object keys
// sorted.
Json body(const MoveRelative& e) {
  return ObjectWriter().field("dx", e.dx).field("dy", e.dy).take();
}
Json body(const MoveAbsolute& e) {
  return ObjectWriter().field("x", e.x).field("y", e.y).take();
}
Json body(const ButtonEvent& e) {
  return ObjectWriter()
      .field("button", e.button)
      .field("down", e.down)
      .field("clickCount", e.clickCount)
      .take();
}
Json body(const ScrollEvent& e) {
  return ObjectWriter().field("dx", e.dx).field("dy", e.dy).take();
}
Json body(const ScrollGesture& e) {
  return ObjectWriter().field("dx", e.dx).field("dy", e.dy).field("phase", e.phase).take();
}
Json body(const KeyEvent& e) {
  return ObjectWriter()
      .field("keyCode", e.keyCode)
      .field("down", e.down)
      .field("flags", e.flags)
      .take();
}
Json body(const TextEvent& e) {
  return ObjectWriter().field("_0", e.text).take();
}
Json body(const GestureEvent& e) {
  return ObjectWriter().field("_0", e.gesture).take();
}
Json body(const WindowGrab& e) {
  return ObjectWriter().field("x", e.x).field("y", e.y).take();
}
Json body(const WindowMove& e) {
  return ObjectWriter().field("dx", e.dx).field("dy", e.dy).field("scale", e.scale).take();
}
Json body(const WindowRelease& e) {
  return ObjectWriter().field("snap", e.snap).take();
}
Json body(const WindowArrange& e) {
  return ObjectWriter().field("snap", e.snap).take();
}
Json body(const ProbeEvent& e) {
  return ObjectWriter().field("x", e.x).field("y", e.y).field("id", e.id).take();
}

// Case names in the order of the InputEvent alternatives.
constexpr std::array<std::string_view, std::variant_size_v<InputEvent>> kCaseNames = {
    "moveRelative", "moveAbsolute", "button",     "scroll",        "scrollGesture", "key",  "text",
    "gesture",      "windowGrab",   "windowMove", "windowRelease", "windowArrange", "probe"};

// Reads into a fresh value-initialised alternative and assigns it only after the whole body was
// accepted, so a half-read event never reaches out.
template <size_t I>
bool readCase(const Json& b, InputEvent& out) {
  std::variant_alternative_t<I, InputEvent> e{};
  if (!readBody(b, e))
    return false;
  out = std::move(e);
  return true;
}

using CaseReader = bool (*)(const Json&, InputEvent&);

// Expands 0, 1, 2... into &readCase<0>, &readCase<1>, &readCase<2>..., turning a run-time index
// into a call on the right compile-time alternative.
template <size_t... I>
constexpr std::array<CaseReader, sizeof...(I)> caseReaders(std::index_sequence<I...>) {
  return {&readCase<I>...};
}
// Sized from kCaseNames, so slot i of both arrays stands for variant index i. Reordering the names
// without the variant would read bodies as the wrong type.
constexpr auto kCaseReaders = caseReaders(std::make_index_sequence<kCaseNames.size()>());

}  // namespace

bool readValue(const Json& v, InputEvent& out) {
  // The object test comes first because size() is also 1 for a plain string or number. Two
  // different keys are refused here, but a repeated key counts once, since parseJson keeps only
  // its last value.
  if (!v.is_object() || v.size() != 1)
    return false;
  auto it = v.begin();
  // The position of the name is the variant index: "scroll" matches at i = 3 and runs readCase<3>.
  // The comparison is exact, so "Scroll" falls through to false.
  for (size_t i = 0; i < kCaseNames.size(); ++i) {
    if (kCaseNames[i] == it.key())
      return kCaseReaders[i](it.value(), out);
  }
  return false;
}

Json toJson(const InputEvent& r) {
  Json outer = Json::object();
  // index() selects the name and visit the matching body, so a WindowRelease, index 10, becomes
  // {"windowRelease":{"snap":...}}. r must hold an alternative, since a valueless variant has no
  // index within kCaseNames.
  outer[std::string(kCaseNames[r.index()])] = std::visit([](const auto& e) { return body(e); }, r);
  return outer;
}

}  // namespace tavlio::wire
