// SimAudioCaptureFactory: AudioCaptureFactory in memory. The test pushes sound buffers; knobs
// fail making or starting a capture. Single-threaded (test thread).
#pragma once

#include <memory>
#include <optional>

#include "platform/audio_capture.h"

namespace tavlio {

class SimAudioCaptureFactory : public AudioCaptureFactory {
 public:
  Result<std::unique_ptr<AudioCapture>, CaptureError> makeCapture() override;

  void failMake(bool fail) { failMake_ = fail; }
  void failStart(bool fail) { failStart_ = fail; }
  // Delivers a buffer on the running capture's queue; false when none runs.
  bool push(AudioSample sample);
  bool running() const;
  std::optional<AudioCaptureConfig> runningConfig() const;

  struct State;

 private:
  friend class SimAudioCapture;
  bool failMake_ = false;
  bool failStart_ = false;
  std::shared_ptr<State> state_;
};

// A buffer of `frames` interleaved float frames of `channels` channels from `values`.
AudioSample makeFloatSample(const std::vector<float>& values,
                            int channels,
                            double sampleRate = 48000,
                            bool nonInterleaved = false);

}  // namespace tavlio
