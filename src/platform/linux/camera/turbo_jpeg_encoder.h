// JpegEncoder with libjpeg-turbo's TurboJPEG API: the NV12 picture's planes (video range,
// stretched to the full range JFIF expects) compressed as 4:2:0 YCbCr. Thread-safe: each call
// uses its own compressor.
#pragma once

#include "platform/camera.h"

namespace tavlio {

class TurboJpegEncoder : public JpegEncoder {
 public:
  std::optional<Bytes> jpeg(const PixelBuffer& buffer, int quality) override;
};

}  // namespace tavlio
