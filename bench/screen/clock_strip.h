// The clock strip: a row of 64 black or white blocks painted into the picture, carrying a
// CLOCK_MONOTONIC time so that whoever decodes the stream can read how old each frame is.
// Bits 0..47 are the time in microseconds, bits 48..63 a check word over them; a strip caught
// half painted, or blurred by the encoder, fails the check and reads as nothing.
// Block i (bit i) covers x in [kOriginX + i * kBlock, + kBlock), y in [kOriginY, + kBlock).
// Pure functions, usable from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace tavlio::bench {

inline constexpr int kStripBits = 64;
inline constexpr int kStripBlock = 16;  // one macroblock, so each bit is coded on its own
inline constexpr int kStripOriginX = 0;
inline constexpr int kStripOriginY = 0;
inline constexpr int kStripWidth = kStripBits * kStripBlock;
inline constexpr int kStripHeight = kStripBlock;

inline uint64_t monotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000u + uint64_t(ts.tv_nsec) / 1000u;
}

inline uint16_t stripCheck(uint64_t micros) {
  const uint64_t m = micros & 0xffff'ffff'ffffull;
  return uint16_t(((m & 0xffff) + ((m >> 16) & 0xffff) * 3 + ((m >> 32) & 0xffff) * 7) ^ 0xa5c3);
}

// The 64-bit word the blocks show: bit i set means block i is white.
inline uint64_t stripWord(uint64_t micros) {
  const uint64_t m = micros & 0xffff'ffff'ffffull;
  return m | (uint64_t(stripCheck(m)) << 48);
}

inline std::optional<uint64_t> stripMicros(uint64_t word) {
  const uint64_t m = word & 0xffff'ffff'ffffull;
  if (uint16_t(word >> 48) != stripCheck(m))
    return std::nullopt;
  return m;
}

// Reads the strip from an 8-bit luma plane (video range or full range: the threshold is the
// middle). Each block is judged by the mean of its inner 8 x 8 pixels.
inline std::optional<uint64_t> readStrip(const uint8_t* luma, int stride, int width, int height) {
  if (width < kStripOriginX + kStripWidth || height < kStripOriginY + kStripHeight)
    return std::nullopt;
  uint64_t word = 0;
  for (int bit = 0; bit < kStripBits; ++bit) {
    const int x0 = kStripOriginX + bit * kStripBlock + kStripBlock / 4;
    const int y0 = kStripOriginY + kStripBlock / 4;
    int sum = 0;
    for (int y = 0; y < kStripBlock / 2; ++y)
      for (int x = 0; x < kStripBlock / 2; ++x)
        sum += luma[(y0 + y) * stride + x0 + x];
    const int mean = sum / (kStripBlock * kStripBlock / 4);
    if (mean >= 128)
      word |= uint64_t(1) << bit;
  }
  return stripMicros(word);
}

}  // namespace tavlio::bench
