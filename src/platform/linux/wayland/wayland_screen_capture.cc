/*
 * Records one display through the compositor's screen cast and hands it on as NV12 buffers of the
 * configured size, at a limited rate. The streaming thread only copies the newest picture into
 * CaptureState and wakes the capture queue, where scaling, conversion and the handler run. New
 * pictures, the timer and frameWanted all lead to schedule, which delivers once a picture is
 * pending, the interval has passed and the consumer is ready. addScreenOutput has to come before
 * startCapture, because it supplies the queue.
 */
#include "platform/linux/wayland/wayland_screen_capture.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/linux/wayland/mutter_session.h"
#include "platform/linux/wayland/pipewire_frames.h"
#include "platform/linux/x11/pixel_buffer_pool.h"

namespace tavlio {
namespace {

constexpr size_t kPooledBuffers = 8;  // as the X11 capture keeps
constexpr double kStartTimeout = 10;  // seconds for the compositor to announce the stream

// The session records by connector name while callers know display IDs. Empty when the
// configuration cannot be read or the display is no longer shown.
std::optional<std::string> connectorOf(uint32_t displayID) {
  auto config = MutterDisplayConfig::open();
  if (!config)
    return std::nullopt;
  auto state = config->currentState();
  if (!state)
    return std::nullopt;
  for (const MutterDisplay& d : shownDisplays(*state))
    if (d.id == displayID)
      return d.connector;
  return std::nullopt;
}

// Everything the capture queue touches; shared so that work queued before the stream is gone
// finds it stopped instead of freed.
struct CaptureState {
  CaptureConfig config;
  std::weak_ptr<SerialQueue> queue;
  CaptureStream::ScreenHandler handler;
  std::function<void(CaptureError)> stopped;
  std::function<bool()> ready;
  std::atomic<bool> running{false};
  // Set right after construction; callbacks and queued work take it so that they do not keep the
  // state alive.
  std::weak_ptr<CaptureState> self;

  // The newest picture, written on the streaming thread.
  std::mutex lock;
  std::vector<uint8_t> latest;  // BGRx, rows width * 4 bytes
  int latestWidth = 0;
  int latestHeight = 0;
  // Guarded by lock: latest holds a picture not yet delivered. A newer one overwrites it, so a
  // slow consumer skips pictures instead of falling behind.
  bool pending = false;
  std::atomic<bool> wakePosted{false};

  // capture queue only
  std::unique_ptr<MutterCastSession> session;
  std::unique_ptr<PipeWireFrames> frames;
  std::unique_ptr<PixelBufferPool> pool;
  std::vector<uint8_t> scaled;
  // Far in the past, so the first picture is due at once.
  double lastDue = -1e9;
  bool timerArmed = false;
  bool deferred = false;

  // Runs on the capture queue. The monitor is recorded before the session starts, and the node is
  // asked for afterwards. On an error the parts already made stay in place until the caller runs
  // close.
  std::optional<CaptureError> open() {
    auto connector = connectorOf(config.displayID);
    if (!connector)
      return CaptureError{-2, "The display is not available."};
    auto made = MutterCastSession::create(false);
    if (!made)
      return CaptureError{-1, "The compositor's screen cast cannot start: " + made.error()};
    session = std::move(*made);
    auto stream = session->recordMonitor(
        *connector, config.showsCursor ? CastCursor::embedded : CastCursor::hidden);
    if (!stream)
      return CaptureError{-2, "The display cannot be recorded: " + stream.error()};
    if (auto started = session->start(kStartTimeout); !started)
      return CaptureError{-1, "The screen cast did not start: " + started.error()};
    // The state owns frames, and frames owns these handlers; a strong reference in them would be a
    // cycle that never frees either.
    std::weak_ptr<CaptureState> weak = self;
    PipeWireFrames::Options options;
    options.nodeId = session->nodeId(*stream);
    auto frames_ = PipeWireFrames::start(
        options,
        [weak](const uint8_t* bgrx, int stride, int width, int height) {
          if (auto s = weak.lock())
            s->arrived(bgrx, stride, width, height);
        },
        [weak](const std::string& message) {
          if (auto s = weak.lock())
            s->fail(message);
        });
    if (!frames_)
      return CaptureError{-3, frames_.error()};
    frames = std::move(*frames_);
    pool = std::make_unique<PixelBufferPool>(config.width, config.height, kPooledBuffers);
    return std::nullopt;
  }

  // Frames go first: destroying them waits for their callbacks, so none is running when the
  // session ends. Calling this twice does no harm.
  void close() {
    frames.reset();
    session.reset();
  }

  void fail(const std::string& message) {
    // The exchange lets one failure through per run and keeps errors after a stop silent. The
    // stopped handler runs on the thread that reported the error.
    if (!running.exchange(false))
      return;
    if (stopped)
      stopped(CaptureError{-7, message});
  }

  // Streaming thread.
  void arrived(const uint8_t* bgrx, int stride, int width, int height) {
    {
      std::lock_guard<std::mutex> hold(lock);
      latest.resize(size_t(width) * size_t(height) * 4);
      // Source rows may be padded, while latest is packed: at width 3 and stride 16, 12 bytes of
      // each row are copied.
      for (int row = 0; row < height; ++row)
        std::memcpy(latest.data() + size_t(row) * size_t(width) * 4,
                    bgrx + size_t(row) * size_t(stride), size_t(width) * 4);
      latestWidth = width;
      latestHeight = height;
      pending = true;
    }
    auto q = queue.lock();
    // One wake-up in the queue is enough, since it will find the newest picture.
    if (!q || wakePosted.exchange(true))
      return;
    q->async([weak = self] {
      if (auto s = weak.lock()) {
        // Cleared before schedule looks at pending, so a picture arriving from here on posts its
        // own wake-up and is not missed.
        s->wakePosted.store(false);
        s->schedule();
      }
    });
  }

  void schedule() {
    auto q = queue.lock();
    // An armed timer will call schedule again, so returning here loses nothing.
    if (!q || !running.load() || timerArmed)
      return;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!pending)
        return;
    }
    const double now = q->now();
    const double due = lastDue + config.minimumFrameInterval;
    if (now < due) {
      timerArmed = true;
      q->after(due - now, [weak = self] {
        if (auto s = weak.lock()) {
          s->timerArmed = false;
          s->schedule();
        }
      });
      return;
    }
    if (ready && !ready()) {
      // The picture stays pending; frameWanted or the next arrival tries again.
      deferred = true;
      return;
    }
    // Keeps an even pace without a burst after a pause. With an interval of 0.1 and lastDue 1.0,
    // delivery at 1.12 sets 1.1, so the next is due at 1.2 despite the delay. Delivery at 5.0 sets
    // 4.95, not 1.1, so the next is due at 5.05.
    lastDue =
        std::max(lastDue + config.minimumFrameInterval, now - config.minimumFrameInterval / 2);
    deliver(now);
  }

  void frameWanted() {
    if (!deferred)
      return;
    deferred = false;
    schedule();
  }

  void deliver(double now) {
    std::shared_ptr<PixelBuffer> buffer = pool->take();
    const int w = buffer->width(), h = buffer->height();
    {
      // Held through the conversion, because src may point straight into latest, which the
      // streaming thread can resize.
      std::lock_guard<std::mutex> hold(lock);
      pending = false;
      const uint8_t* src = latest.data();
      int stride = latestWidth * 4;
      // Stretches to the configured size without keeping the proportions.
      if (w != latestWidth || h != latestHeight) {
        scaled.resize(size_t(w) * size_t(h) * 4);
        libyuv::ARGBScale(src, stride, latestWidth, latestHeight, scaled.data(), w * 4, w, h,
                          libyuv::kFilterBilinear);
        src = scaled.data();
        stride = w * 4;
      }
      // libyuv's ARGB is B, G, R, A in memory, so BGRx goes in without reordering.
      libyuv::ARGBToNV12(src, stride, buffer->y(), buffer->yStride(), buffer->uv(),
                         buffer->uvStride(), w, h);
    }
    ScreenSample sample;
    sample.status = FrameStatus::complete;
    sample.pixels = std::move(buffer);
    // The queue's time at delivery, not the time the picture was made.
    sample.presentationTime = now;
    handler(sample);
  }
};

class WaylandCaptureStream : public CaptureStream {
 public:
  explicit WaylandCaptureStream(const CaptureConfig& config)
      : state_(std::make_shared<CaptureState>()) {
    state_->config = config;
    state_->self = state_;
  }
  ~WaylandCaptureStream() override {
    // Stops deliveries at once, while the session and frames are closed on the queue that uses
    // them. The lambda holds the state until then.
    state_->running.store(false);
    if (queue_)
      queue_->async([s = state_] { s->close(); });
  }

  Result<void, CaptureError> addScreenOutput(std::shared_ptr<SerialQueue> queue,
                                             ScreenHandler handler) override {
    if (!queue || !handler)
      return unexpected(CaptureError{-5, "No output queue."});
    queue_ = queue;
    state_->queue = queue;
    state_->handler = std::move(handler);
    return {};
  }

  void startCapture(std::function<void(Result<void, CaptureError>)> done) override {
    if (!queue_) {
      done(unexpected(CaptureError{-5, "No output queue."}));
      return;
    }
    // Copied here, so both handlers must be set before startCapture; later changes are not seen.
    state_->stopped = onStopped;
    state_->ready = readyForFrame;
    queue_->async([s = state_, done = std::move(done)] {
      s->running.store(true);  // before the first picture can arrive
      if (auto error = s->open()) {
        s->running.store(false);
        s->close();
        done(unexpected(*error));
        return;
      }
      // Success is reported before the first sample can be delivered.
      done({});
      s->schedule();
    });
  }

  void frameWanted() override {
    if (queue_)
      queue_->async([s = state_] { s->frameWanted(); });
  }

  void stopCapture(std::function<void(std::optional<CaptureError>)> done) override {
    state_->running.store(false);
    if (!queue_) {
      done(std::nullopt);
      return;
    }
    // With a queue, done runs on it after the session is closed, so the caller can take it as the
    // end of the capture.
    queue_->async([s = state_, done = std::move(done)] {
      s->close();
      done(std::nullopt);
    });
  }

 private:
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<CaptureState> state_;
};

}  // namespace

// Calls done before returning, on the caller's thread. An empty list still counts as success.
void WaylandScreenCapture::shareableDisplays(
    std::function<void(Result<std::vector<uint32_t>, CaptureError>)> done) {
  auto config = MutterDisplayConfig::open();
  if (!config) {
    done(unexpected(CaptureError{-1, "No session bus."}));
    return;
  }
  auto state = config->currentState();
  if (!state) {
    done(unexpected(CaptureError{-1, state.error()}));
    return;
  }
  std::vector<uint32_t> ids;
  for (const MutterDisplay& d : shownDisplays(*state))
    ids.push_back(d.id);
  done(std::move(ids));
}

Result<std::unique_ptr<CaptureStream>, CaptureError> WaylandScreenCapture::makeStream(
    const CaptureConfig& config) {
  // Refused here because the buffer pool and the scaling are set up from this size.
  if (config.width <= 0 || config.height <= 0)
    return unexpected(CaptureError{-6, "The capture size is empty."});
  return std::unique_ptr<CaptureStream>(new WaylandCaptureStream(config));
}

}  // namespace tavlio
