// JSON encoding and strict decoding of the wire records.
//
// Writing: compact JSON, optional fields left out when absent (never null), UUIDs upper case,
// bytes as standard Base64 with padding, dates as seconds since 2001-01-01 UTC. A record that
// cannot be encoded (a non-finite double) encodes as an empty payload.
//
// Reading: unknown keys are ignored; an absent optional and a null are both accepted. A missing
// required key, a wrong JSON type (an integer field rejects 1.5 and "1"; a bool rejects 0/1; a
// double accepts any number), an integer outside its field, an unknown enumeration string or
// invalid Base64 means the payload cannot be decoded: decodeRecord returns nullopt. So does a
// text nested deeper than kMaxJsonDepth containers or holding more than kMaxJsonValues values
// (keys not counted). Never throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "protocol/records.h"

namespace tavlio {

inline constexpr size_t kMaxJsonDepth = 32;
inline constexpr size_t kMaxJsonValues = 100000;

// Implemented for every record type of records.h, for AppList (a JSON array of AppInfo) and for
// InputEvent.
template <typename T>
Bytes encodeRecord(const T& record);
template <typename T>
std::optional<T> decodeRecord(ByteView payload);

// The raw strings of the enumerations, and back (nullopt for an unknown string).
std::string_view enumName(HandshakeFailureReason v);
std::string_view enumName(PictureQuality v);
std::string_view enumName(ScreenMode v);
std::string_view enumName(NoticeKind v);
std::string_view enumName(CameraState v);
std::string_view enumName(MacGesture v);
template <typename E>
std::optional<E> enumFromName(std::string_view name);

}  // namespace tavlio
