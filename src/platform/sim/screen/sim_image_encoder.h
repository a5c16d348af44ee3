// SimImageEncoder: an ImageEncoder whose "PNG" is the PNG signature followed by the picture's
// width and height (big-endian u32) and its first luma byte (first RGBA pixel's four bytes for
// pngFromRGBA); a knob makes it fail. Thread-safe.
#pragma once

#include <atomic>

#include "platform/image_encoder.h"

namespace tavlio {

class SimImageEncoder : public ImageEncoder {
 public:
  std::optional<Bytes> png(const PixelBuffer& buffer) override {
    if (fail_)
      return std::nullopt;
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    putU32BE(out, uint32_t(buffer.width()));
    putU32BE(out, uint32_t(buffer.height()));
    out.push_back(buffer.y()[0]);
    return out;
  }
  std::optional<Bytes> pngFromRGBA(int width, int height, ByteView rgba) override {
    if (fail_ || width <= 0 || height <= 0 || rgba.size() != size_t(width) * size_t(height) * 4)
      return std::nullopt;
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    putU32BE(out, uint32_t(width));
    putU32BE(out, uint32_t(height));
    out.insert(out.end(), rgba.begin(), rgba.begin() + 4);
    return out;
  }
  void setFail(bool fail) { fail_ = fail; }

 private:
  std::atomic<bool> fail_{false};
};

}  // namespace tavlio
