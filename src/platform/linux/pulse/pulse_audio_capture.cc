/*
 * Records from a sound server and passes each fragment on as a sample. Starting builds a main
 * loop, a context and a stream in that order, waiting under the loop's lock for the last two to
 * become ready. The read callback then runs on the loop's thread, copies the data and posts it to
 * the caller's queue, where the handler is called. Both threads and the queue meet in one shared
 * state, whose flag turns delivery off; stopping tears everything down in reverse order, also
 * after a start that failed halfway.
 */
#include "pulse_audio_capture.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstring>

namespace tavlio {

namespace {

constexpr char kDefaultMonitor[] = "@DEFAULT_MONITOR@";
constexpr int kConnectTimeoutMs = 5000;

// What libpulse's thread touches; shared with the callbacks.
struct PulseShared {
  std::shared_ptr<SerialQueue> queue;
  AudioCapture::Handler handler;
  AudioStreamDescription description;
  std::atomic<bool> delivering{false};
  // The read callback gets only a raw pointer; from this it makes the weak reference a queued
  // block carries. A strong one here would keep the state alive forever.
  std::weak_ptr<PulseShared> self;
};

class PulseAudioCapture : public AudioCapture {
 public:
  explicit PulseAudioCapture(std::string source) : source_(std::move(source)) {}
  ~PulseAudioCapture() override { stop(); }

  Result<void, CaptureError> start(const AudioCaptureConfig& config,
                                   std::shared_ptr<SerialQueue> queue,
                                   Handler handler) override {
    // Starting again first ends the running capture, so the old loop, context and stream are not
    // leaked.
    stop();
    shared_ = std::make_shared<PulseShared>();
    shared_->self = shared_;
    shared_->queue = std::move(queue);
    shared_->handler = std::move(handler);
    shared_->description = {double(config.sampleRate), true, false, 32, config.channelCount};

    loop_ = pa_threaded_mainloop_new();
    if (!loop_)
      return fail("Cannot create the sound main loop.");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Tavlio");
    if (!context_)
      return fail("Cannot create the sound context.");
    // Set before connecting so that no state change is missed; the loop is the callback's argument
    // because waking its waiters is all it does.
    pa_context_set_state_callback(context_, &PulseAudioCapture::signalLoop, loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return fail(std::string("Cannot reach the sound server: ") +
                  pa_strerror(pa_context_errno(context_)));
    if (pa_threaded_mainloop_start(loop_) < 0)
      return fail("Cannot start the sound main loop.");

    // The loop's thread is running from here on, so the context and stream may be touched only
    // with this lock held.
    pa_threaded_mainloop_lock(loop_);
    // The wait also ends when the connection fails, hence the second look at the state.
    const bool connected = waitFor([this] {
                             const pa_context_state_t s = pa_context_get_state(context_);
                             return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
                           }) &&
                           pa_context_get_state(context_) == PA_CONTEXT_READY;
    if (!connected) {
      // Unlock before fail(): it calls stop(), which waits for the loop's thread, and that thread
      // could not finish while we hold the lock.
      pa_threaded_mainloop_unlock(loop_);
      return fail("The sound server did not answer.");
    }
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, uint32_t(config.sampleRate),
                        uint8_t(config.channelCount)};
    stream_ = pa_stream_new(context_, "Tavlio screen sound", &spec, nullptr);
    if (!stream_) {
      pa_threaded_mainloop_unlock(loop_);
      return fail("Cannot create the sound stream.");
    }
    pa_stream_set_state_callback(stream_, &PulseAudioCapture::signalStream, loop_);
    pa_stream_set_read_callback(stream_, &PulseAudioCapture::readable, shared_.get());
    // About 20 ms per fragment keeps latency low without flooding the queue.
    pa_buffer_attr attr;
    // All bits set makes every field -1, which libpulse takes as "use the default"; only the
    // fragment size is chosen here.
    std::memset(&attr, 0xff, sizeof attr);
    // At 48000 Hz and two channels, 20 ms is 960 frames of 8 bytes, or 7680 bytes.
    attr.fragsize = uint32_t(pa_usec_to_bytes(20'000, &spec));
    const char* device = source_.empty() ? kDefaultMonitor : source_.c_str();
    // Set before connecting, as the first fragments can arrive while we still wait for the stream
    // to be ready.
    shared_->delivering.store(true);
    int r = pa_stream_connect_record(stream_, device, &attr, PA_STREAM_ADJUST_LATENCY);
    bool ready = r >= 0 && waitFor([this] {
                   const pa_stream_state_t s = pa_stream_get_state(stream_);
                   return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
                 }) &&
                 pa_stream_get_state(stream_) == PA_STREAM_READY;
    pa_threaded_mainloop_unlock(loop_);
    // The error text is built before fail() runs, while the context it is read from still exists.
    if (!ready)
      return fail(std::string("Cannot record the sound output: ") +
                  pa_strerror(pa_context_errno(context_)));
    return {};
  }

  void stop() override {
    // Cleared first, so blocks still waiting in the queue find it false and skip the handler.
    if (shared_)
      shared_->delivering.store(false);
    if (loop_)
      pa_threaded_mainloop_stop(loop_);
    if (stream_) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    if (loop_) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
    // Released last: the read callback held a raw pointer to it.
    shared_.reset();
  }

 private:
  Result<void, CaptureError> fail(std::string message) {
    stop();
    return unexpected(CaptureError{-1, std::move(message)});
  }

  // With the loop locked: waits (at most the connect timeout) until `done` holds.
  template <typename Pred>
  bool waitFor(Pred done) {
    const pa_usec_t deadline = pa_rtclock_now() + pa_usec_t(kConnectTimeoutMs) * 1000;
    while (!done()) {
      if (pa_rtclock_now() > deadline)
        return false;
      // Gives up the lock while asleep, so the loop's thread can change the state. A wake-up may
      // be for some other change, so the condition is tested again.
      pa_threaded_mainloop_wait(loop_);
    }
    return true;
  }

  static void signalLoop(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  static void signalStream(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

  // libpulse's thread: one copy out of its buffer, then on to the audio queue.
  static void readable(pa_stream* s, size_t, void* userdata) {
    auto* shared = static_cast<PulseShared*>(userdata);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &bytes) < 0)
        return;
      // Nothing to read, and libpulse forbids dropping an empty buffer. A hole differs: it has a
      // size but no data, and must be dropped.
      if (bytes == 0)
        return;
      if (data && shared->delivering.load()) {
        auto sample = std::make_shared<AudioSample>();
        sample->description = shared->description;
        // Bytes per interleaved frame; at least one channel is assumed so that the division below
        // cannot be by zero.
        const size_t frame =
            sizeof(float) * size_t(std::max(1, shared->description.channelsPerFrame));
        sample->frameCount = int64_t(bytes / frame);
        sample->buffers.emplace_back(static_cast<const uint8_t*>(data),
                                     static_cast<const uint8_t*>(data) + bytes);
        // Checked again on the queue: nothing is delivered once stop() has run.
        shared->queue->async([weak = shared->self, sample] {
          if (auto sh = weak.lock(); sh && sh->delivering.load())
            sh->handler(sample);
        });
      }
      pa_stream_drop(s);  // holes (no data) are dropped too
    }
  }

  std::string source_;
  std::shared_ptr<PulseShared> shared_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<AudioCapture>, CaptureError> PulseAudioCaptureFactory::makeCapture() {
  return std::unique_ptr<AudioCapture>(new PulseAudioCapture(source_));
}

}  // namespace tavlio
