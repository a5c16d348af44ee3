// H.264 encoding with FFmpeg's libavcodec. Hardware encoders come first (VAAPI, then NVENC),
// each probed by really opening it at the wanted size; libx264 (zerolatency, no B-frames, an
// explicit slice-thread count, the preset chosen by encoder_tuning.h) is the software encoder.
// Output is length-prefixed NAL units with the parameter sets taken from the global header.
// Threading: encode() only hands the picture over and returns; the codec runs on the encode
// queue (FfmpegEncoderOptions::encodeQueue, or one thread of the factory's own when none is
// given), so the caller can capture the next picture meanwhile. Output handlers run on that
// queue, except that a picture replaced before the codec took it (see encode() below) is
// reported inline inside encode(). invalidate() waits for a handler already running and no
// handler runs after it returns. The factory is thread-safe: a FallbackEncoderFactory over one
// factory per back end, so a hardware encoder that cannot be opened is not probed again. Probes
// are quiet (quiet_probe.h); the encoder chosen is named in one line on standard error.
//
// At most one picture waits for the codec: when the codec is still busy with one picture and a
// second is waiting, a third replaces the second, whose handler gets status 0 and no sample (a
// dropped frame), so a slow encode never builds a queue of ageing pictures. A keyframe asked
// for with the dropped picture is made with the one that replaced it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/serial_queue.h"
#include "platform/fallback_encoder_factory.h"
#include "platform/video_encoder.h"

namespace tavlio {

struct FfmpegEncoderOptions {
  bool allowHardware = true;
  std::string vaapiDevice = "/dev/dri/renderD128";
  std::string x264Preset;  // empty: chosen from size, frame rate and cores (encoder_tuning.h)
  int threads = 0;         // 0: chosen from the picture height and the usable cores
  // Where the codec runs; null: a "kestrow.encode" thread the factory starts on first use.
  std::shared_ptr<SerialQueue> encodeQueue;
};

class FfmpegVideoEncoderFactory : public VideoEncoderFactory {
 public:
  explicit FfmpegVideoEncoderFactory(FfmpegEncoderOptions options = {});
  Result<std::unique_ptr<VideoEncoder>, int32_t>
  create(int width, int height, EncoderSpecification specification) override;

 private:
  std::shared_ptr<SerialQueue> encodeQueue();
  std::unique_ptr<FallbackEncoderFactory> makeBackends();

  FfmpegEncoderOptions options_;  // encodeQueue under lock_
  std::mutex lock_;
  // VA-API, NVENC (when hardware is allowed), then libx264.
  std::unique_ptr<FallbackEncoderFactory> backends_;
};

}  // namespace tavlio
