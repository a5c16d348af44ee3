// Byte buffers and big-endian helpers shared by every layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavlio {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline Bytes toBytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
inline std::string toString(ByteView b) {
  return std::string(b.begin(), b.end());
}
// `b` must not view `out` itself, since the insertion can move or overwrite the bytes being read.
inline void append(Bytes& out, ByteView b) {
  out.insert(out.end(), b.begin(), b.end());
}
inline void append(Bytes& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
}

inline void putU16BE(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
// The most significant byte goes first: 0x01020304 is appended as 01 02 03 04. `shift` is signed
// so that it can drop below zero and end the loop.
inline void putU32BE(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(uint8_t(v >> shift));
}
inline void putU64BE(Bytes& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(uint8_t(v >> shift));
}
// No length is passed, so the caller must ensure that two bytes are readable at `p`; readU32BE
// needs four.
inline uint16_t readU16BE(const uint8_t* p) {
  return uint16_t((uint16_t(p[0]) << 8) | p[1]);
}
inline uint32_t readU32BE(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

std::string hexString(ByteView b);

}  // namespace tavlio
