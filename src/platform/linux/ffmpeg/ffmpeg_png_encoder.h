// PNG stills of NV12 pixel buffers: libyuv converts to RGB, FFmpeg's png encoder compresses.
// RGBA pictures (icons) go through libspng. Thread-safe (each call has its own codec).
#pragma once

#include "platform/image_encoder.h"

namespace tavlio {

class FfmpegPngEncoder : public ImageEncoder {
 public:
  std::optional<Bytes> png(const PixelBuffer& buffer) override;
  std::optional<Bytes> pngFromRGBA(int width, int height, ByteView rgba) override;
};

}  // namespace tavlio
