/*
 * Factory and capture meet in a shared State: start() fills it with the config, queue and handler,
 * and push() reads it to queue a buffer for that handler. Each successful makeCapture() gives the
 * factory a new State, so push() and running() look at the newest capture only. The capture reads
 * the start knob through a reference, so the factory must still exist when start() is called.
 */
#include "platform/sim/screen/sim_audio_capture.h"

#include <cstring>

namespace tavlio {

struct SimAudioCaptureFactory::State {
  bool running = false;
  AudioCaptureConfig config;
  std::shared_ptr<SerialQueue> queue;
  AudioCapture::Handler handler;
};

class SimAudioCapture : public AudioCapture {
 public:
  SimAudioCapture(SimAudioCaptureFactory& owner, std::shared_ptr<SimAudioCaptureFactory::State> s)
      : owner_(owner), state_(std::move(s)) {}
  ~SimAudioCapture() override { state_->running = false; }
  Result<void, CaptureError> start(const AudioCaptureConfig& config,
                                   std::shared_ptr<SerialQueue> queue,
                                   Handler handler) override {
    // Checked before anything is stored, so a failed start leaves the shared state as it was.
    if (owner_.failStart_)
      return unexpected(CaptureError{-3805, "no sound device"});
    state_->config = config;
    state_->queue = std::move(queue);
    state_->handler = std::move(handler);
    state_->running = true;
    return {};
  }
  void stop() override { state_->running = false; }

 private:
  SimAudioCaptureFactory& owner_;
  std::shared_ptr<SimAudioCaptureFactory::State> state_;
};

Result<std::unique_ptr<AudioCapture>, CaptureError> SimAudioCaptureFactory::makeCapture() {
  if (failMake_)
    return unexpected(CaptureError{-3804, "sound capture refused"});
  state_ = std::make_shared<State>();
  return std::unique_ptr<AudioCapture>(new SimAudioCapture(*this, state_));
}

bool SimAudioCaptureFactory::push(AudioSample sample) {
  if (!running())
    return false;
  auto ref = std::make_shared<const AudioSample>(std::move(sample));
  // The queued task holds the state weakly and checks `running` again when it runs: a capture
  // stopped or destroyed after push() returned true gets no buffer.
  std::weak_ptr<State> weak = state_;
  state_->queue->async([weak, ref] {
    if (auto s = weak.lock(); s && s->running)
      s->handler(ref);
  });
  return true;
}

bool SimAudioCaptureFactory::running() const {
  return state_ && state_->running;
}

std::optional<AudioCaptureConfig> SimAudioCaptureFactory::runningConfig() const {
  if (!running())
    return std::nullopt;
  return state_->config;
}

AudioSample makeFloatSample(const std::vector<float>& values,
                            int channels,
                            double sampleRate,
                            bool nonInterleaved) {
  AudioSample s;
  s.description = {sampleRate, true, nonInterleaved, 32, channels};
  // Whole frames only: 5 values in 2 channels make 2 frames. Zero channels give 0 instead of a
  // division by zero.
  s.frameCount = channels > 0 ? int64_t(values.size()) / channels : 0;
  auto bytesOf = [](const float* p, size_t n) {
    Bytes b(n * sizeof(float));
    std::memcpy(b.data(), p, b.size());
    return b;
  };
  if (!nonInterleaved) {
    s.buffers.push_back(bytesOf(values.data(), values.size()));
  } else {
    // One buffer per channel, picking every channels-th value: {1, 2, 3, 4} in 2 channels becomes
    // {1, 3} and {2, 4}.
    for (int k = 0; k < channels; ++k) {
      std::vector<float> plane;
      for (int64_t i = 0; i < s.frameCount; ++i)
        plane.push_back(values[size_t(i * channels + k)]);
      s.buffers.push_back(bytesOf(plane.data(), plane.size()));
    }
  }
  return s;
}

}  // namespace tavlio
