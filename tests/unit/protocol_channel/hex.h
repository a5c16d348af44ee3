// Hex literals for test vectors.
#pragma once

#include <stdexcept>
#include <string_view>

#include "base/bytes.h"

namespace tavlio::testing {

// Reads digits in pairs, high half first, so "1F:a0" gives 31 and 160. Separators are skipped even
// inside a pair; other characters throw.
inline Bytes hex(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit");
  };
  Bytes out;
  // Minus one means no half is waiting, since 0 is itself a valid digit.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '\n')
      continue;
    int v = nibble(c);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(uint8_t(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0)
    throw std::invalid_argument("odd number of hex digits");
  return out;
}

}  // namespace tavlio::testing
