// UTF-8 helpers for names that travel on the wire and land on the disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavlio {

bool isValidUtf8(std::string_view text);
// Every byte that is not part of a valid UTF-8 sequence becomes U+FFFD.
std::string repairUtf8(std::string_view text);
// The longest prefix of at most `maxBytes` bytes that does not split a UTF-8 sequence.
std::string truncateUtf8(std::string_view text, size_t maxBytes);

}  // namespace tavlio
