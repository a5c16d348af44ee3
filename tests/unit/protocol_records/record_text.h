// Test helpers: decoding records from JSON text and showing payloads as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "protocol/json_codec.h"

namespace tavlio {

template <typename T>
std::optional<T> decodeText(std::string_view json) {
  return decodeRecord<T>(toBytes(json));
}

template <typename T>
std::string encodeText(const T& record) {
  return toString(encodeRecord(record));
}

}  // namespace tavlio
