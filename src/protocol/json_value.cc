// parseJson and writeJson: the DOM is built by our own SAX handler so that numbers written as
// "2.0" or "1e3" can be judged on their exact decimal value rather than on a rounded double.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "protocol/json_records.h"

namespace tavlio::wire {

namespace {

// The exact value of a JSON number text (already validated by the lexer) when it is an integer
// that fits int64 (negative) or uint64 (otherwise); nullopt when it has a fractional part or is
// out of range. Judged on the text, so "1e-400" (a double 0) is no integer.
std::optional<Json> exactInteger(std::string_view text) {
  size_t i = 0;
  bool negative = i < text.size() && text[i] == '-';
  if (negative)
    ++i;
  std::string digits;
  int64_t scale = 0;  // value = digits * 10^scale
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    digits.push_back(text[i]);
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      digits.push_back(text[i]);
      --scale;
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      negativeExponent = text[i++] == '-';
    int64_t exponent = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
    scale += negativeExponent ? -exponent : exponent;
  }
  if (i != text.size())
    return std::nullopt;

  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos)
    return Json(Json::number_unsigned_t{0});  // zero, "-0.0" included
  digits.erase(0, first);
  while (digits.back() == '0') {
    digits.pop_back();
    ++scale;
  }
  if (scale < 0 || int64_t(digits.size()) + scale > 20)
    return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, uint64_t(c - '0'), &value))
      return std::nullopt;
  }
  for (int64_t k = 0; k < scale; ++k) {
    if (__builtin_mul_overflow(value, 10u, &value))
      return std::nullopt;
  }
  if (!negative)
    return Json(Json::number_unsigned_t{value});
  constexpr uint64_t kMinMagnitude = uint64_t(std::numeric_limits<int64_t>::max()) + 1;
  if (value > kMinMagnitude)
    return std::nullopt;
  return Json(Json::number_integer_t(value == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                                            : -int64_t(value)));
}

// Builds the DOM the way nlohmann's own DOM parser does (a later duplicate key replaces an
// earlier one), with exactInteger applied to floating-point numbers. Gives up (and the parse
// fails) beyond kMaxJsonDepth nested containers or kMaxJsonValues values, so that a small text
// cannot grow into a large tree: every wire record is a few levels deep and far smaller.
class DomBuilder {
 public:
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool number_integer(Json::number_integer_t v) { return add(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return add(v); }
  bool number_float(Json::number_float_t v, const string_t& text) {
    if (std::optional<Json> integer = exactInteger(text))
      return add(std::move(*integer));
    return add(v);
  }
  bool string(string_t& v) { return add(std::move(v)); }
  bool binary(binary_t&) { return false; }  // not produced by the JSON text parser
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool key(string_t& k) {
    slot_ = &(*stack_.back())[k];
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }
  Json take() { return std::move(root_); }

 private:
  template <typename V>
  bool add(V&& v) {
    if (!count())
      return false;
    place(Json(std::forward<V>(v)));
    return true;
  }
  bool open(Json::value_t type) {
    if (!count() || stack_.size() >= kMaxJsonDepth) {
      failed_ = true;
      return false;
    }
    stack_.push_back(place(Json(type)));
    return true;
  }
  bool count() {
    if (++values_ > kMaxJsonValues) {
      failed_ = true;
      return false;
    }
    return true;
  }
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* parent = stack_.back();
    if (parent->is_array()) {
      parent->push_back(std::move(v));
      return &parent->back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  Json root_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
  size_t values_ = 0;
  bool failed_ = false;
};

bool allFinite(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_float:
      return std::isfinite(v.get<double>());
    case Json::value_t::object:
    case Json::value_t::array:
      for (const Json& child : v) {
        if (!allFinite(child))
          return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

std::optional<Json> parseJson(ByteView text) {
  try {
    DomBuilder builder;
    bool ok =
        Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false);
    if (!ok || builder.failed())
      return std::nullopt;
    return builder.take();
  } catch (...) {
    return std::nullopt;
  }
}

Bytes writeJson(const Json& value) {
  try {
    if (!allFinite(value))
      return {};
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return Bytes(text.begin(), text.end());
  } catch (...) {
    return {};
  }
}

}  // namespace tavlio::wire
