// Base64 (RFC 4648): the standard alphabet with padding, and the URL-safe one without.
// Decoding is strict: wrong characters, wrong padding or stray bits yield nullopt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tavlio {

std::string base64Encode(ByteView data);
std::optional<Bytes> base64Decode(std::string_view text);
std::string base64UrlEncode(ByteView data);
std::optional<Bytes> base64UrlDecode(std::string_view text);

}  // namespace tavlio
