/*
 * Reads and sets a sink's mute with blocking calls on top of libpulse's asynchronous ones. Each
 * public call makes a short-lived connection, checks that it became ready, issues a request and
 * turns the main loop on the calling thread until the answer has come or time is up. Setting reads
 * first, so a sink that may not be used is refused before anything changes.
 */
#include "platform/linux/pulse/pulse_speaker_mute.h"

#include <pulse/pulseaudio.h>

#include <functional>

namespace tavlio {

namespace {

constexpr char kDefaultSink[] = "@DEFAULT_SINK@";
constexpr pa_usec_t kTimeoutUsec = 2'000'000;

// One connection on a main loop of our own, iterated here until a condition holds or the time
// is up.
class PulseCall {
 public:
  // Any failure leaves ready_ false with the loop or context possibly null, so ready() has to be
  // checked before making requests; the destructor copes with either.
  PulseCall() {
    loop_ = pa_mainloop_new();
    if (!loop_)
      return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Tavlio");
    if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return;
    ready_ = runUntil([this] {
               pa_context_state_t s = pa_context_get_state(context_);
               return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
             }) &&
             pa_context_get_state(context_) == PA_CONTEXT_READY;
  }
  ~PulseCall() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_)
      pa_mainloop_free(loop_);
  }
  bool ready() const { return ready_; }
  pa_context* context() { return context_; }

  // Runs the loop until done() or the deadline; false at the deadline or a failed loop.
  bool runUntil(const std::function<bool()>& done) {
    pa_usec_t deadline = pa_rtclock_now() + kTimeoutUsec;
    while (!done()) {
      pa_usec_t now = pa_rtclock_now();
      if (now >= deadline)
        return false;
      // The poll sleeps at most for the time left, in microseconds, so a silent server cannot hold
      // it past the deadline.
      if (pa_mainloop_prepare(loop_, int(deadline - now)) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0)
        return false;
    }
    return true;
  }
  // Waits for an operation to finish (and drops it).
  bool finish(pa_operation* op) {
    if (!op)
      return false;
    bool done = runUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!done)
      pa_operation_cancel(op);
    pa_operation_unref(op);
    // True also for an operation that ended without a result, such as on a lost connection, so
    // callers check what their callback stored.
    return done;
  }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
};

struct MuteReading {
  bool have = false;
  bool muted = false;
  bool hardwareMute = false;
};

void readSinkMute(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* reading = static_cast<MuteReading*>(data);
  // The callback comes once more with eol set to end the list, or on an error; that call carries
  // no sink and must not touch the reading.
  if (eol == 0 && info) {
    reading->have = true;
    reading->muted = info->mute != 0;
    reading->hardwareMute = (info->flags & PA_SINK_HW_MUTE_CTRL) != 0;
  }
}

// The default sink's mute, when it may be used (see the header).
std::optional<bool> readMute(PulseCall& call, bool anySink) {
  MuteReading reading;
  if (!call.finish(
          pa_context_get_sink_info_by_name(call.context(), kDefaultSink, readSinkMute, &reading)))
    return std::nullopt;
  if (!reading.have)
    return std::nullopt;
  if (!anySink && !reading.hardwareMute)
    return std::nullopt;
  return reading.muted;
}

void noteSuccess(pa_context*, int success, void* data) {
  *static_cast<int*>(data) = success;
}

}  // namespace

std::optional<bool> PulseSpeakerMute::isMuted() {
  PulseCall call;
  if (!call.ready())
    return std::nullopt;
  return readMute(call, anySink_);
}

bool PulseSpeakerMute::setMuted(bool muted) {
  PulseCall call;
  // This tests whether there is a reading, not its value: an unmuted sink passes.
  if (!call.ready() || !readMute(call, anySink_))
    return false;
  int success = 0;
  if (!call.finish(pa_context_set_sink_mute_by_name(call.context(), kDefaultSink, muted ? 1 : 0,
                                                    noteSuccess, &success)))
    return false;
  // A finished request only means an answer came; this tells whether the server accepted it.
  return success != 0;
}

}  // namespace tavlio
