// Internal to the JSON codec (json_*.cc): the DOM, strict value readers, value writers and the
// per-record conversions. Everything here is noexcept in practice: readers test types before
// touching values, and the callers in json_codec.cc catch what allocation may throw.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/uuid.h"
#include "protocol/json_codec.h"
#include "protocol/records.h"

namespace tavlio::wire {

using Json = nlohmann::json;

// Parses a whole payload as one JSON text. A number written with a fraction or an exponent whose
// exact value is an integer that fits 64 bits becomes an integer; every other such number stays
// floating point, so integer fields can reject it. nullopt for malformed JSON, trailing bytes or
// invalid UTF-8.
std::optional<Json> parseJson(ByteView text);
// Compact text. Empty when any number in the tree is not finite. Invalid UTF-8 inside a string
// is written as U+FFFD.
Bytes writeJson(const Json& value);

// ---- strict readers of one value: false on a wrong JSON type or a value outside the field ----

bool readValue(const Json& v, bool& out);
bool readValue(const Json& v, int64_t& out);
bool readValue(const Json& v, int32_t& out);
bool readValue(const Json& v, uint16_t& out);
bool readValue(const Json& v, uint64_t& out);
bool readValue(const Json& v, double& out);
bool readValue(const Json& v, std::string& out);
bool readValue(const Json& v, Bytes& out);  // standard Base64 with padding
bool readValue(const Json& v, Uuid& out);   // 8-4-4-4-12, either case

template <typename E>
requires std::is_enum_v<E>
bool readValue(const Json& v, E& out) {
  const std::string* s = v.get_ptr<const std::string*>();
  if (!s)
    return false;
  std::optional<E> e = enumFromName<E>(*s);
  if (!e)
    return false;
  out = *e;
  return true;
}

// ---- writers of one value ----

Json toJson(bool v);
Json toJson(int64_t v);
Json toJson(int32_t v);
Json toJson(uint16_t v);
Json toJson(uint64_t v);
Json toJson(double v);
Json toJson(const std::string& v);
Json toJson(const Bytes& v);
Json toJson(const Uuid& v);

template <typename E>
requires std::is_enum_v<E> Json toJson(E v) {
  return Json(std::string(enumName(v)));
}

// ---- records (defined in json_handshake.cc, json_session.cc, json_services.cc and
// json_input_event.cc) ----

#define TAVLIO_WIRE_RECORD(T)            \
  bool readValue(const Json& v, T& out); \
  Json toJson(const T& r);
TAVLIO_WIRE_RECORD(ClientHandshake)
TAVLIO_WIRE_RECORD(HostHandshake)
TAVLIO_WIRE_RECORD(ClientProof)
TAVLIO_WIRE_RECORD(HandshakeFailure)
TAVLIO_WIRE_RECORD(Authorized)
TAVLIO_WIRE_RECORD(SessionConfig)
TAVLIO_WIRE_RECORD(StreamInfo)
TAVLIO_WIRE_RECORD(AudioFormat)
TAVLIO_WIRE_RECORD(PointerState)
TAVLIO_WIRE_RECORD(TextFocus)
TAVLIO_WIRE_RECORD(ProbeResult)
TAVLIO_WIRE_RECORD(WindowControl)
TAVLIO_WIRE_RECORD(WindowControls)
TAVLIO_WIRE_RECORD(ControlPress)
TAVLIO_WIRE_RECORD(AppInfo)
TAVLIO_WIRE_RECORD(AppActivation)
TAVLIO_WIRE_RECORD(AppAction)
TAVLIO_WIRE_RECORD(AppActions)
TAVLIO_WIRE_RECORD(AppActionRequest)
TAVLIO_WIRE_RECORD(FolderRequest)
TAVLIO_WIRE_RECORD(FolderEntry)
TAVLIO_WIRE_RECORD(FolderListing)
TAVLIO_WIRE_RECORD(FileRequest)
TAVLIO_WIRE_RECORD(FileOffer)
TAVLIO_WIRE_RECORD(FileEnd)
TAVLIO_WIRE_RECORD(ClipboardItem)
TAVLIO_WIRE_RECORD(Notice)
TAVLIO_WIRE_RECORD(MacAlert)
TAVLIO_WIRE_RECORD(MacStatus)
TAVLIO_WIRE_RECORD(CameraStatus)
TAVLIO_WIRE_RECORD(InputEvent)
#undef TAVLIO_WIRE_RECORD

// ---- arrays (declared after every element reader and writer, so both are found) ----

template <typename T>
bool readValue(const Json& v, std::vector<T>& out) {
  if (!v.is_array())
    return false;
  std::vector<T> items;
  items.reserve(v.size());
  for (const Json& element : v) {
    T item{};
    if (!readValue(element, item))
      return false;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return true;
}

template <typename T>
Json toJson(const std::vector<T>& v) {
  Json array = Json::array();
  for (const T& item : v)
    array.push_back(toJson(item));
  return array;
}

// Reads the fields of one JSON object. The first failure (not an object, a missing required key,
// a bad value) sticks: later calls do nothing and ok() is false. Unknown keys are never looked at.
class ObjectReader {
 public:
  explicit ObjectReader(const Json& v) : object_(v.is_object() ? &v : nullptr) {}

  template <typename T>
  ObjectReader& field(const char* key, T& out) {
    if (object_) {
      auto it = object_->find(key);
      if (it == object_->end() || !readValue(*it, out))
        object_ = nullptr;
    }
    return *this;
  }

  // An absent key and a null both mean absent.
  template <typename T>
  ObjectReader& optionalField(const char* key, std::optional<T>& out) {
    if (object_) {
      auto it = object_->find(key);
      if (it == object_->end() || it->is_null()) {
        out.reset();
      } else {
        T value{};
        if (readValue(*it, value))
          out = std::move(value);
        else
          object_ = nullptr;
      }
    }
    return *this;
  }

  bool ok() const { return object_ != nullptr; }

 private:
  const Json* object_;
};

// Builds one JSON object; optional fields are left out when absent.
class ObjectWriter {
 public:
  template <typename T>
  ObjectWriter& field(const char* key, const T& v) {
    object_[key] = toJson(v);
    return *this;
  }
  template <typename T>
  ObjectWriter& optionalField(const char* key, const std::optional<T>& v) {
    if (v)
      object_[key] = toJson(*v);
    return *this;
  }
  Json take() { return std::move(object_); }

 private:
  Json object_ = Json::object();
};

}  // namespace tavlio::wire
