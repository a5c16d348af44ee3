/*
 * Answers questions about windows, menu bars and title-bar buttons by walking other applications'
 * accessible trees over the bus. Queries by process id take a connection from bus(), list the
 * desktop's children and match the process that owns each application's bus name. Results are
 * BusElement objects, which hold a shared connection plus an object reference and cache nothing,
 * so each property read is a fresh blocking call. The two searches below a window are
 * breadth-first and limited by a budget and a depth, because every visited element costs further
 * calls.
 */
#include "platform/linux/atspi/atspi_apps.h"

#include <atspi/atspi-constants.h>

#include <cctype>
#include <cmath>
#include <deque>
#include <map>

#include "platform/linux/atspi/atspi_bus.h"
#include "platform/linux/atspi/atspi_key_binding.h"
#include "platform/linux/atspi/atspi_roles.h"

namespace tavlio {
namespace {

// Parent links are read from other processes and could form a loop, so the climb in
// BusElement::window() needs a limit of its own.
constexpr int kMaxParentSteps = 64;
// Budgets count elements taken off the search queue, not bus calls; one element can cost several
// calls.
constexpr int kMenuBarSearchBudget = 200;
constexpr int kMenuBarSearchDepth = 6;
constexpr int kTitleButtonBudget = 300;
constexpr int kTitleButtonDepth = 8;
constexpr double kTitleBand = 80;  // points below the window's top where its own buttons are

// A state's number is its bit position, so state 1 is tested as (states >> 1) & 1. The number must
// lie in 0 to 63, since a larger shift is undefined.
bool has(uint64_t states, AtspiStateType state) {
  return (states >> static_cast<int>(state)) & 1;
}

// An unreadable role counts as not a window.
bool isWindowRole(std::optional<uint32_t> role) {
  return role &&
         (*role == ATSPI_ROLE_FRAME || *role == ATSPI_ROLE_WINDOW || *role == ATSPI_ROLE_DIALOG);
}

std::string lowercase(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One accessible object seen through the AccessibleElement interface. Sharing the connection keeps
// it alive for elements that outlast the AtspiApps connection they came from.
class BusElement : public AccessibleElement {
 public:
  BusElement(std::shared_ptr<AtspiBus> bus, AtspiObject object, double scale)
      : bus_(std::move(bus)), object_(std::move(object)), scale_(scale) {}

  const AtspiObject& object() const { return object_; }

  // Unreadable states count as not editable, so a combo box then comes out as popUpButton.
  ElementRole role() override {
    auto r = bus_->role(object_);
    if (!r)
      return ElementRole::other;
    auto states = bus_->states(object_).value_or(0);
    return elementRoleForAtspi(static_cast<int>(*r), has(states, ATSPI_STATE_EDITABLE));
  }
  bool isValueSettable() override {
    return has(bus_->states(object_).value_or(0), ATSPI_STATE_EDITABLE);
  }
  // Extents arrive in pixels: with a scale of 2, x = 300 becomes 150 points.
  std::optional<Point> position() override {
    auto r = bus_->extents(object_);
    if (!r)
      return std::nullopt;
    return Point{r->x / scale_, r->y / scale_};
  }
  std::optional<Size> size() override {
    auto r = bus_->extents(object_);
    if (!r)
      return std::nullopt;
    return Size{r->width / scale_, r->height / scale_};
  }
  // The climb starts at the element itself, so a window returns itself. An unreadable role does
  // not end it, but an unreadable parent, an object that is its own parent or the null object path
  // does.
  std::shared_ptr<AccessibleElement> window() override {
    AtspiObject current = object_;
    for (int step = 0; step < kMaxParentSteps; ++step) {
      if (isWindowRole(bus_->role(current)))
        return std::make_shared<BusElement>(bus_, current, scale_);
      auto parent = bus_->parent(current);
      if (!parent || *parent == current || parent->path == "/org/a11y/atspi/null")
        return nullptr;
      current = *parent;
    }
    return nullptr;
  }
  std::vector<std::shared_ptr<AccessibleElement>> children() override {
    std::vector<std::shared_ptr<AccessibleElement>> out;
    for (auto& c : bus_->children(object_))
      out.push_back(std::make_shared<BusElement>(bus_, c, scale_));
    return out;
  }
  std::optional<std::string> name() override { return bus_->name(object_); }
  std::optional<std::string> description() override { return bus_->description(object_); }
  // Both states must be set, and unreadable states count as disabled.
  bool isEnabled() override {
    auto states = bus_->states(object_);
    return states && has(*states, ATSPI_STATE_ENABLED) && has(*states, ATSPI_STATE_SENSITIVE);
  }
  std::optional<KeyChord> shortcut() override {
    auto binding = bus_->keyBinding(object_);
    return binding ? shortcutFromKeyBinding(*binding) : std::nullopt;
  }
  bool press() override { return bus_->doAction(object_); }

 private:
  std::shared_ptr<AtspiBus> bus_;
  AtspiObject object_;
  double scale_;
};

// The negated comparisons reject NaN as well as zero and negative sizes, so callers only see a
// frame with a real area.
std::optional<Rect> frameOf(AccessibleElement& e) {
  auto p = e.position();
  auto s = e.size();
  if (!p || !s || !(s->width > 0) || !(s->height > 0))
    return std::nullopt;
  return Rect{p->x, p->y, s->width, s->height};
}

// The first push button in the window's title band whose label names `which`.
std::shared_ptr<AccessibleElement> titleButton(AccessibleElement& window,
                                               Rect frame,
                                               WindowButton which) {
  // The unused second slot stays null for "close" and is skipped when labels are compared.
  const char* wanted[2] = {"close", nullptr};
  if (which == WindowButton::minimize) {
    wanted[0] = "minimize";
    wanted[1] = "minimise";
  }
  int budget = kTitleButtonBudget;
  std::deque<std::pair<std::shared_ptr<AccessibleElement>, int>> todo;
  for (auto& c : window.children())
    todo.emplace_back(c, 1);
  while (!todo.empty() && budget-- > 0) {
    auto [element, depth] = todo.front();
    todo.pop_front();
    // An element without a usable frame, or starting below the band, is dropped with its whole
    // subtree. For a window top at 100, a top of 179 is still searched and 180 is not.
    auto f = frameOf(*element);
    if (!f || f->minY() >= frame.minY() + kTitleBand)
      continue;
    if (element->role() == ElementRole::button) {
      // The whole label must match: "Close" does, "Close tab" does not. The description is
      // consulted only when the name is empty or unreadable.
      std::string label = lowercase(element->name().value_or(""));
      if (label.empty())
        label = lowercase(element->description().value_or(""));
      for (const char* w : wanted) {
        if (w && label == w)
          return element;
      }
      // A button with another label is not searched further.
      continue;
    }
    if (depth < kTitleButtonDepth) {
      for (auto& c : element->children())
        todo.emplace_back(c, depth + 1);
    }
  }
  return nullptr;
}

}  // namespace

// The timeout comes in seconds and is kept in milliseconds: 0.25 becomes 250. A scale that is not
// positive falls back to 1, as it is used as a divisor.
AtspiApps::AtspiApps(double callTimeout, double scale, FrameButtons frameButtons)
    : timeoutMs_(static_cast<int>(std::lround(callTimeout * 1000))),
      scale_(scale > 0 ? scale : 1),
      frameButtons_(std::move(frameButtons)) {}

AtspiApps::~AtspiApps() = default;

// Opens the connection on first use and again after it drops. A failed open leaves bus_ null, so
// the next query tries again.
std::shared_ptr<AtspiBus> AtspiApps::bus() {
  if (!bus_ || !bus_->isConnected())
    bus_ = AtspiBus::open(timeoutMs_);
  return bus_;
}

std::optional<int32_t> AtspiApps::frontmostProcess() {
  auto b = bus();
  if (!b)
    return std::nullopt;
  for (auto& app : b->children(AtspiBus::desktop())) {
    for (auto& window : b->children(app)) {
      auto states = b->states(window);
      if (states && has(*states, ATSPI_STATE_ACTIVE))
        return b->processOf(app.bus);
    }
  }
  return std::nullopt;
}

std::optional<std::string> AtspiApps::applicationName(int32_t pid) {
  auto b = bus();
  if (!b)
    return std::nullopt;
  for (auto& app : b->children(AtspiBus::desktop())) {
    if (b->processOf(app.bus) == pid)
      return b->name(app);
  }
  return std::nullopt;
}

// An active window wins at once; otherwise the first showing one is used. If an application entry
// has neither, the search goes on, as another entry may belong to the same process.
std::shared_ptr<AccessibleElement> AtspiApps::focusedWindow(int32_t pid) {
  auto b = bus();
  if (!b)
    return nullptr;
  for (auto& app : b->children(AtspiBus::desktop())) {
    if (b->processOf(app.bus) != pid)
      continue;
    std::optional<AtspiObject> showing;
    for (auto& window : b->children(app)) {
      auto states = b->states(window).value_or(0);
      if (has(states, ATSPI_STATE_ACTIVE))
        return std::make_shared<BusElement>(b, window, scale_);
      if (!showing && has(states, ATSPI_STATE_SHOWING))
        showing = window;
    }
    if (showing)
      return std::make_shared<BusElement>(b, *showing, scale_);
  }
  return nullptr;
}

// Buttons the toolkit draws itself come first; frameButtons_ is asked only when none is found.
// That fallback needs the process id, hence the cast: a window that is not a BusElement has no bus
// name to look up and gives null.
std::shared_ptr<AccessibleElement> AtspiApps::windowButton(AccessibleElement& window,
                                                           WindowButton which) {
  auto frame = frameOf(window);
  if (!frame)
    return nullptr;
  if (auto own = titleButton(window, *frame, which))
    return own;
  auto* element = dynamic_cast<BusElement*>(&window);
  if (!frameButtons_ || !element || !bus_)
    return nullptr;
  auto pid = bus_->processOf(element->object().bus);
  return pid ? frameButtons_(*pid, *frame, which) : nullptr;
}

std::shared_ptr<AccessibleElement> AtspiApps::menuBar(int32_t pid) {
  auto window = focusedWindow(pid);
  if (!window)
    return nullptr;
  int budget = kMenuBarSearchBudget;
  // The window itself is checked at depth 0, and children are queued from elements down to depth
  // 5.
  std::deque<std::pair<std::shared_ptr<AccessibleElement>, int>> todo{{window, 0}};
  while (!todo.empty() && budget-- > 0) {
    auto [element, depth] = todo.front();
    todo.pop_front();
    if (element->role() == ElementRole::menuBar)
      return element;
    if (depth < kMenuBarSearchDepth) {
      for (auto& c : element->children())
        todo.emplace_back(c, depth + 1);
    }
  }
  return nullptr;
}

}  // namespace tavlio
