// Readers and writers of single JSON values: the type and range rules every record field follows.
#include <limits>

#include "base/base64.h"
#include "protocol/json_records.h"

namespace tavlio::wire {

namespace {

// The value of an integer JSON number, as signed or as unsigned. parseJson has already turned
// every exactly integral number written with a fraction or exponent into an integer, so a
// floating-point number is never an integer here.
struct IntegerValue {
  bool negative;
  uint64_t magnitude;  // for a negative value: its absolute value
};

std::optional<IntegerValue> integerOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_unsigned:
      return IntegerValue{false, *v.get_ptr<const Json::number_unsigned_t*>()};
    case Json::value_t::number_integer: {
      int64_t i = *v.get_ptr<const Json::number_integer_t*>();
      if (i >= 0)
        return IntegerValue{false, uint64_t(i)};
      return IntegerValue{true, uint64_t(0) - uint64_t(i)};
    }
    default:
      return std::nullopt;
  }
}

template <typename T>
bool readInteger(const Json& v, T& out) {
  std::optional<IntegerValue> i = integerOf(v);
  if (!i)
    return false;
  if (i->negative) {
    if constexpr (std::is_unsigned_v<T>) {
      return false;
    } else {
      // -magnitude >= min(T)  <=>  magnitude <= max(T) + 1
      if (i->magnitude > uint64_t(std::numeric_limits<T>::max()) + 1)
        return false;
      out = T(int64_t(uint64_t(0) - i->magnitude));
      return true;
    }
  }
  if (i->magnitude > uint64_t(std::numeric_limits<T>::max()))
    return false;
  out = T(i->magnitude);
  return true;
}

}  // namespace

bool readValue(const Json& v, bool& out) {
  const bool* b = v.get_ptr<const bool*>();
  if (!b)
    return false;
  out = *b;
  return true;
}

bool readValue(const Json& v, int64_t& out) {
  return readInteger(v, out);
}
bool readValue(const Json& v, int32_t& out) {
  return readInteger(v, out);
}
bool readValue(const Json& v, uint16_t& out) {
  return readInteger(v, out);
}
bool readValue(const Json& v, uint64_t& out) {
  return readInteger(v, out);
}

bool readValue(const Json& v, double& out) {
  switch (v.type()) {
    case Json::value_t::number_float:
      out = *v.get_ptr<const Json::number_float_t*>();
      return true;
    case Json::value_t::number_unsigned:
      out = double(*v.get_ptr<const Json::number_unsigned_t*>());
      return true;
    case Json::value_t::number_integer:
      out = double(*v.get_ptr<const Json::number_integer_t*>());
      return true;
    default:
      return false;
  }
}

bool readValue(const Json& v, std::string& out) {
  const std::string* s = v.get_ptr<const std::string*>();
  if (!s)
    return false;
  out = *s;
  return true;
}

bool readValue(const Json& v, Bytes& out) {
  const std::string* s = v.get_ptr<const std::string*>();
  if (!s)
    return false;
  std::optional<Bytes> decoded = base64Decode(*s);
  if (!decoded)
    return false;
  out = std::move(*decoded);
  return true;
}

bool readValue(const Json& v, Uuid& out) {
  const std::string* s = v.get_ptr<const std::string*>();
  if (!s)
    return false;
  std::optional<Uuid> id = Uuid::parse(*s);
  if (!id)
    return false;
  out = *id;
  return true;
}

Json toJson(bool v) {
  return Json(v);
}
Json toJson(int64_t v) {
  return Json(Json::number_integer_t(v));
}
Json toJson(int32_t v) {
  return Json(Json::number_integer_t(v));
}
Json toJson(uint16_t v) {
  return Json(Json::number_unsigned_t(v));
}
Json toJson(uint64_t v) {
  return Json(Json::number_unsigned_t(v));
}
Json toJson(double v) {
  return Json(Json::number_float_t(v));
}
Json toJson(const std::string& v) {
  return Json(v);
}
Json toJson(const Bytes& v) {
  return Json(base64Encode(v));
}
Json toJson(const Uuid& v) {
  return Json(v.string());
}

}  // namespace tavlio::wire
