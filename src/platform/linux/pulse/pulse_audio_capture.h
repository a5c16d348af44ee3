// Sound capture from PulseAudio: a record stream on the monitor of the default sink, as
// interleaved float32 at the configured rate and channel count. Each capture runs libpulse's
// threaded main loop (its own thread, which libpulse requires); buffers are copied once out of
// libpulse and handed to the queue given to start().
// The host plays nothing through PulseAudio itself, so the monitor carries only other
// programs' sound; excludesCurrentProcessAudio has nothing further to remove.
// Thread-safe factory; start/stop from one control queue.
#pragma once

#include <string>

#include "platform/audio_capture.h"

namespace tavlio {

class PulseAudioCaptureFactory : public AudioCaptureFactory {
 public:
  // The source to record (empty: the default sink's monitor).
  explicit PulseAudioCaptureFactory(std::string source = {}) : source_(std::move(source)) {}
  Result<std::unique_ptr<AudioCapture>, CaptureError> makeCapture() override;

 private:
  std::string source_;
};

}  // namespace tavlio
