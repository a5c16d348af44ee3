/*
 * Creates, parses and formats 16-byte UUIDs. parse() and fromBytes() return nullopt on malformed
 * input, and parse() accepts what string() writes.
 */
#include "base/uuid.h"

#include <cstring>
#include <random>

namespace tavlio {

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}
}  // namespace

Uuid Uuid::random() {
  // The library's random device reads the kernel's generator (getrandom) on Linux.
  std::random_device device;
  std::array<uint8_t, 16> b{};
  for (size_t i = 0; i < b.size(); i += 4) {
    uint32_t word = device();
    std::memcpy(b.data() + i, &word, 4);
  }
  // The high nibble of byte 6 becomes version 4, and the top two bits of byte 8 become the variant
  // 10: FF turns into 4F and BF respectively.
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view t) {
  if (t.size() != 36)
    return std::nullopt;
  std::array<uint8_t, 16> b{};
  size_t out = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-')
        return std::nullopt;
      ++i;
      continue;
    }
    // Reading i + 1 stays in range: every group between hyphens has an even length, so pairs never
    // straddle a hyphen and the last starts at 34.
    int hi = hexValue(t[i]), lo = hexValue(t[i + 1]);
    if (hi < 0 || lo < 0)
      return std::nullopt;
    b[out++] = uint8_t(hi * 16 + lo);
    i += 2;
  }
  return Uuid(b);
}

std::optional<Uuid> Uuid::fromBytes(ByteView v) {
  if (v.size() != 16)
    return std::nullopt;
  std::array<uint8_t, 16> b{};
  std::memcpy(b.data(), v.data(), 16);
  return Uuid(b);
}

std::string Uuid::string() const {
  static const char* kDigits = "0123456789ABCDEF";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      s.push_back('-');
    s.push_back(kDigits[b_[i] >> 4]);
    s.push_back(kDigits[b_[i] & 15]);
  }
  return s;
}

}  // namespace tavlio
