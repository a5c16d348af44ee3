/*
 * Copies the luma rows and the interleaved chroma rows into three tightly packed planes, passing
 * each sample through a lookup table, and has TurboJPEG compress them. The tables are built once,
 * on the first call, and only read afterwards. The result is empty when no compressor could be
 * created or the compression failed.
 */
#include "platform/linux/camera/turbo_jpeg_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <vector>

namespace tavlio {

namespace {

// Video range (Y 16..235, Cb/Cr 16..240) to full range.
struct RangeTables {
  std::array<uint8_t, 256> luma;
  std::array<uint8_t, 256> chroma;
  RangeTables() {
    for (int v = 0; v < 256; ++v) {
      // Integer maths: 16 becomes 0, 126 becomes 110 * 255 / 219 = 128 and 235 becomes 255.
      // Samples outside 16..235 are clamped.
      luma[size_t(v)] = uint8_t(std::clamp((v - 16) * 255 / 219, 0, 255));
      // Scaled around 128, so neutral grey stays 128; 240 becomes 127 + 128 = 255.
      chroma[size_t(v)] = uint8_t(std::clamp((v - 128) * 255 / 224 + 128, 0, 255));
    }
  }
};

}  // namespace

std::optional<Bytes> TurboJpegEncoder::jpeg(const PixelBuffer& buffer, int quality) {
  static const RangeTables tables;
  const int width = buffer.width();
  const int height = buffer.height();
  const int cw = width / 2;
  const int ch = height / 2;
  std::vector<uint8_t> y(size_t(width) * size_t(height));
  std::vector<uint8_t> u(size_t(cw) * size_t(ch));
  std::vector<uint8_t> v(u.size());
  for (int r = 0; r < height; ++r) {
    // Rows are found by stride, which may exceed the width; the copy drops that padding.
    const uint8_t* from = buffer.y() + size_t(r) * size_t(buffer.yStride());
    uint8_t* to = y.data() + size_t(r) * size_t(width);
    for (int c = 0; c < width; ++c)
      to[c] = tables.luma[from[c]];
  }
  for (int r = 0; r < ch; ++r) {
    const uint8_t* from = buffer.uv() + size_t(r) * size_t(buffer.uvStride());
    for (int c = 0; c < cw; ++c) {
      u[size_t(r) * size_t(cw) + size_t(c)] = tables.chroma[from[2 * c]];
      v[size_t(r) * size_t(cw) + size_t(c)] = tables.chroma[from[2 * c + 1]];
    }
  }
  tjhandle handle = tjInitCompress();
  if (!handle)
    return std::nullopt;
  const unsigned char* planes[3] = {y.data(), u.data(), v.data()};
  const int strides[3] = {width, cw, cw};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With `out` null and no flags, TurboJPEG allocates the output buffer itself.
  const int status = tjCompressFromYUVPlanes(handle, planes, width, strides, height, TJSAMP_420,
                                             &out, &size, std::clamp(quality, 1, 100), 0);
  std::optional<Bytes> result;
  if (status == 0 && out)
    result = Bytes(out, out + size);
  // The buffer is TurboJPEG's, so tjFree releases it, after a failure too.
  if (out)
    tjFree(out);
  tjDestroy(handle);
  return result;
}

}  // namespace tavlio
