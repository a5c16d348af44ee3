// Still images: a pixel buffer's full picture as a lossless PNG. Thread-safe.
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
};

}  // namespace tavlio
