// SimImageEncoder: an ImageEncoder whose "PNG" is the PNG signature followed by the picture's
// width and height (big-endian u32) and its first luma byte; a knob makes it fail. Thread-safe.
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
  void setFail(bool fail) { fail_ = fail; }

 private:
  std::atomic<bool> fail_{false};
};

}  // namespace tavlio
