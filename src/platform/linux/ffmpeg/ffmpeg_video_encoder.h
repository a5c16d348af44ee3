// H.264 encoding with FFmpeg's libavcodec. Hardware encoders come first (VAAPI, then NVENC),
// each probed by really opening it at the wanted size; libx264 (zerolatency, no B-frames, an
// explicit thread count) is the software encoder. Output is length-prefixed NAL units with the
// parameter sets taken from the global header.
// Threading: as VideoEncoder says; output handlers run inline inside encode() and
// completeFrames(). libx264 runs its own slice threads inside encode(). The factory is
// thread-safe; a hardware encoder that cannot be opened at all is not probed again.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/video_encoder.h"

namespace tavlio {

struct FfmpegEncoderOptions {
  bool allowHardware = true;
  std::string vaapiDevice = "/dev/dri/renderD128";
  std::string x264Preset = "superfast";
  int threads = 0;  // 0: as many as the machine has cores, at most 4
};

class FfmpegVideoEncoderFactory : public VideoEncoderFactory {
 public:
  explicit FfmpegVideoEncoderFactory(FfmpegEncoderOptions options = {});
  Result<std::unique_ptr<VideoEncoder>, int32_t>
  create(int width, int height, EncoderSpecification specification) override;

 private:
  FfmpegEncoderOptions options_;
  std::mutex lock_;
  std::set<int> unavailable_;  // hardware back ends that failed to open
};

}  // namespace tavlio
