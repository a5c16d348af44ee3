/*
 * Formats bytes as lower-case hex, two digits per byte with the high nibble first.
 */
#include "base/bytes.h"

namespace tavlio {

std::string hexString(ByteView b) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  for (uint8_t c : b) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace tavlio
