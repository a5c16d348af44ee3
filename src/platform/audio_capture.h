// Sound capture: what the computer plays, as buffers of samples with their description.
// Threading: start/stop from one control queue; buffers arrive on the queue given to start.
// The caller owns the capture; destroying it stops it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/serial_queue.h"
#include "platform/screen_capture.h"

namespace tavlio {

struct AudioStreamDescription {
  double sampleRate = 0;
  bool isFloat = false;
  bool isNonInterleaved = false;
  int bitsPerChannel = 0;
  int channelsPerFrame = 0;
};

// One buffer of captured sound. Interleaved samples sit in buffers[0]; non-interleaved ones
// in one buffer per channel. Native byte order.
struct AudioSample {
  AudioStreamDescription description;
  int64_t frameCount = 0;
  std::vector<Bytes> buffers;
};
using AudioSampleRef = std::shared_ptr<const AudioSample>;

struct AudioCaptureConfig {
  int sampleRate = 48000;
  int channelCount = 2;
  bool excludesCurrentProcessAudio = true;
};

class AudioCapture {
 public:
  virtual ~AudioCapture() = default;
  using Handler = std::function<void(AudioSampleRef)>;
  virtual Result<void, CaptureError> start(const AudioCaptureConfig& config,
                                           std::shared_ptr<SerialQueue> queue,
                                           Handler handler) = 0;
  // No buffer is delivered after stop returns. Idempotent.
  virtual void stop() = 0;
};

class AudioCaptureFactory {
 public:
  virtual ~AudioCaptureFactory() = default;
  virtual Result<std::unique_ptr<AudioCapture>, CaptureError> makeCapture() = 0;
};

}  // namespace tavlio
