/*
 * Each stream shares a StreamState with the service, which keeps only a weak pointer, so a
 * destroyed stream drops out of later searches. A consumer adds its output, then starts; after
 * that deliverFrame() queues samples to the first running stream that has an output, in order of
 * creation. Streams count their starts and stops in the service through a reference, so it must
 * outlive them.
 */
#include "platform/sim/screen/sim_screen_capture.h"

#include <cstring>

namespace tavlio {

struct SimScreenCapture::StreamState {
  CaptureConfig config;
  std::shared_ptr<SerialQueue> queue;
  CaptureStream::ScreenHandler handler;
  CaptureStream* stream = nullptr;
  bool running = false;
  int frames = 0;
};

class SimCaptureStream : public CaptureStream {
 public:
  SimCaptureStream(SimScreenCapture& owner, std::shared_ptr<SimScreenCapture::StreamState> state)
      : owner_(owner), state_(std::move(state)) {
    state_->stream = this;
  }
  ~SimCaptureStream() override {
    // If a handler destroys its own stream, the delivery task still holds the state, so the flag
    // and the back pointer are reset here.
    state_->running = false;
    state_->stream = nullptr;
  }
  Result<void, CaptureError> addScreenOutput(std::shared_ptr<SerialQueue> queue,
                                             ScreenHandler handler) override {
    if (owner_.failAddOutput_)
      return unexpected(CaptureError{-3801, "output refused"});
    state_->queue = std::move(queue);
    state_->handler = std::move(handler);
    return {};
  }
  void startCapture(std::function<void(Result<void, CaptureError>)> done) override {
    owner_.startsAttempted_ += 1;
    // Counts down per attempt: after failStarts(2) two starts are refused and the third runs, with
    // startsAttempted() at 3.
    if (owner_.failStarts_ > 0) {
      owner_.failStarts_ -= 1;
      done(unexpected(CaptureError{-3802, "start refused"}));
      return;
    }
    state_->running = true;
    done({});
  }
  void frameWanted() override { owner_.framesWanted_ += 1; }
  void stopCapture(std::function<void(std::optional<CaptureError>)> done) override {
    owner_.stopsRequested_ += 1;
    state_->running = false;
    done(std::nullopt);
  }

 private:
  SimScreenCapture& owner_;
  std::shared_ptr<SimScreenCapture::StreamState> state_;
};

void SimScreenCapture::shareableDisplays(
    std::function<void(Result<std::vector<uint32_t>, CaptureError>)> done) {
  if (listingError_) {
    done(unexpected(*listingError_));
    return;
  }
  done(displays_);
}

Result<std::unique_ptr<CaptureStream>, CaptureError> SimScreenCapture::makeStream(
    const CaptureConfig& config) {
  configs_.push_back(config);
  auto state = std::make_shared<StreamState>();
  state->config = config;
  streams_.push_back(state);
  return std::unique_ptr<CaptureStream>(new SimCaptureStream(*this, state));
}

bool SimScreenCapture::running() const {
  return runningConfig().has_value();
}

std::optional<CaptureConfig> SimScreenCapture::runningConfig() const {
  for (const auto& weak : streams_)
    if (auto s = weak.lock(); s && s->running)
      return s->config;
  return std::nullopt;
}

bool SimScreenCapture::deliverFrame(FrameStatus status, double presentationTime) {
  for (const auto& weak : streams_) {
    auto s = weak.lock();
    // A stream started without an output is passed over, so this can return false while running()
    // is true.
    if (!s || !s->running || !s->queue || !s->handler)
      continue;
    ScreenSample sample;
    sample.status = status;
    // A time of 0 stands for the current time of the stream's queue.
    sample.presentationTime = presentationTime ? presentationTime : s->queue->now();
    if (status == FrameStatus::complete) {
      auto buffer = PixelBuffer::makeNV12(s->config.width, s->config.height);
      // Each frame differs, so a test can tell them apart.
      std::memset(buffer->y(), s->frames & 0xff, size_t(buffer->yStride()));
      sample.pixels = buffer;
    }
    // Samples of every status count, so a complete frame's fill value follows its position in the
    // stream: complete, other, complete gives 0 and 2. Values repeat after 256 samples.
    s->frames += 1;
    std::weak_ptr<StreamState> w = s;
    // `running` is checked again on the queue, so a stop between this call and the delivery drops
    // the sample.
    s->queue->async([w, sample] {
      if (auto st = w.lock(); st && st->running && st->handler)
        st->handler(sample);
    });
    return true;
  }
  return false;
}

std::optional<bool> SimScreenCapture::readyForFrame() const {
  for (const auto& weak : streams_)
    if (auto s = weak.lock(); s && s->running && s->stream)
      return !s->stream->readyForFrame || s->stream->readyForFrame();
  return std::nullopt;
}

void SimScreenCapture::stopWithError(CaptureError error) {
  // Reports to every running stream that has a callback and leaves `running` alone: it stays set
  // until stopCapture() or destruction.
  for (const auto& weak : streams_)
    if (auto s = weak.lock(); s && s->running && s->stream && s->stream->onStopped)
      s->stream->onStopped(error);
}

}  // namespace tavlio
