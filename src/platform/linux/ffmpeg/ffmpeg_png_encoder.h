// PNG stills of NV12 pixel buffers: libyuv converts to RGB, FFmpeg's png encoder compresses.
// Thread-safe (each call has its own codec).
#pragma once

#include "platform/image_encoder.h"

namespace tavlio {

class FfmpegPngEncoder : public ImageEncoder {
 public:
  std::optional<Bytes> png(const PixelBuffer& buffer) override;
};

}  // namespace tavlio
