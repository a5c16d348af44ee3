/*
 * Converts between bytes and Base64 text. The public functions only choose an alphabet and a
 * padding mode; encode() and decode() do the work for both variants. Each decoder builds its
 * reverse table on first use and keeps it in a function-local static.
 */
#include "base/base64.h"

#include <array>

namespace tavlio {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Cuts 24 bits into four 6-bit indexes from the top; a tail of one or two bytes is filled with
// zero bits. "Ma" (4D 61) gives indexes 19, 22, 4, so "TWE=" with padding.
std::string encode(ByteView d, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((d.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= d.size(); i += 3) {
    uint32_t v = (uint32_t(d[i]) << 16) | (uint32_t(d[i + 1]) << 8) | d[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  size_t rest = d.size() - i;
  if (rest == 1) {
    uint32_t v = uint32_t(d[i]) << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad)
      out.append("==");
  } else if (rest == 2) {
    uint32_t v = (uint32_t(d[i]) << 16) | (uint32_t(d[i + 1]) << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad)
      out.push_back('=');
  }
  return out;
}

// -1 marks bytes outside the alphabet, '=' included, so decode() rejects padding anywhere but at
// the end.
std::array<int8_t, 256> table(const char* alphabet) {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i)
    t[uint8_t(alphabet[i])] = int8_t(i);
  return t;
}

std::optional<Bytes> decode(std::string_view s, const std::array<int8_t, 256>& t, bool padded) {
  size_t padding = 0;
  if (padded) {
    if (s.size() % 4 != 0)
      return std::nullopt;
    if (!s.empty() && s.back() == '=')
      ++padding;
    if (s.size() >= 2 && s[s.size() - 2] == '=')
      ++padding;
  } else if (s.size() % 4 == 1) {
    // One leftover character carries 6 bits, too few for a byte.
    return std::nullopt;
  }
  size_t n = s.size() - padding;
  Bytes out;
  out.reserve(n * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    int8_t v = t[uint8_t(s[i])];
    if (v < 0)
      return std::nullopt;
    // Old bits may shift out of the top: only the low `bits` bits are still needed, and the cast
    // below drops the rest.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  // Leftover bits must be zero, so every text has exactly one decoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return std::nullopt;
  return out;
}

}  // namespace

std::string base64Encode(ByteView data) {
  return encode(data, kStd, true);
}
std::string base64UrlEncode(ByteView data) {
  return encode(data, kUrl, false);
}
std::optional<Bytes> base64Decode(std::string_view text) {
  static const auto t = table(kStd);
  return decode(text, t, true);
}
std::optional<Bytes> base64UrlDecode(std::string_view text) {
  static const auto t = table(kUrl);
  return decode(text, t, false);
}

}  // namespace tavlio
