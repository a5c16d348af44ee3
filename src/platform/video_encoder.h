// H.264 encoding: compression sessions that take NV12 pixel buffers and give length-prefixed
// access units with their parameter sets.
// Threading: a VideoEncoder is used from one queue at a time (the capture queue). Output
// handlers run on the encoder's own thread or inline inside encode(); they must be quick and
// must not call back into the encoder. The factory is thread-safe; the caller owns encoders.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "platform/screen_capture.h"

namespace tavlio {

// What the caller asks of the encoder's implementation when creating a session.
enum class EncoderSpecification {
  lowLatencyHardware,  // hardware encoding with low-latency rate control
  hardware,            // hardware encoding
  none,                // whatever is available (software)
};

enum class H264Profile { constrainedHigh, high };

struct EncoderProperties {
  bool realTime = true;
  bool allowFrameReordering = false;
  H264Profile profile = H264Profile::high;  // automatic level
  int64_t averageBitrate = 0;
  int expectedFrameRate = 0;
  int maxKeyframeInterval = 0;             // frames
  double maxKeyframeIntervalDuration = 0;  // seconds
};

struct EncodedSample {
  // The access unit: NAL units each preceded by a 4-byte big-endian length. Null when the
  // sample carries no data buffer.
  std::shared_ptr<const Bytes> data;
  bool notSync = false;
  // The format's parameter sets (raw NAL units), when the encoder has them.
  std::optional<Bytes> sps;
  std::optional<Bytes> pps;
};

// Status 0 is success; other values are the encoder's error codes.
using EncoderOutputHandler =
    std::function<void(int32_t status, std::shared_ptr<const EncodedSample> sample)>;

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  virtual int32_t setProperties(const EncoderProperties& properties) = 0;
  virtual int32_t prepareToEncode() = 0;
  virtual int32_t setAverageBitrate(int64_t bitsPerSecond) = 0;
  // Submits one frame; `handler` is called exactly once for it unless submission fails (a
  // non-zero return), in which case it is never called.
  virtual int32_t encode(PixelBufferRef buffer,
                         double presentationTime,
                         bool forceKeyframe,
                         EncoderOutputHandler handler) = 0;
  // Delivers every pending frame's output before returning.
  virtual void completeFrames() = 0;
  // Ends the session; pending handlers are dropped. Idempotent.
  virtual void invalidate() = 0;
};

class VideoEncoderFactory {
 public:
  virtual ~VideoEncoderFactory() = default;
  // A session of width x height, or the status code of the failure.
  virtual Result<std::unique_ptr<VideoEncoder>, int32_t>
  create(int width, int height, EncoderSpecification specification) = 0;
};

}  // namespace tavlio
