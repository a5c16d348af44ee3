// Still images: a pixel buffer's full picture, or straight-alpha RGBA pixels (icons), as a
// lossless PNG. Thread-safe.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "platform/screen_capture.h"

namespace tavlio {

class ImageEncoder {
 public:
  virtual ~ImageEncoder() = default;
  // PNG bytes at the buffer's own size, or nullopt when the conversion fails.
  virtual std::optional<Bytes> png(const PixelBuffer& buffer) = 0;
  // An 8-bit RGBA PNG of `rgba` (width x height pixels, rows without padding); nullopt when the
  // size does not match or the encoding fails.
  virtual std::optional<Bytes> pngFromRGBA(int width, int height, ByteView rgba) = 0;
};

}  // namespace tavlio
