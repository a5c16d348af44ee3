#include "x11_screen_capture.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "capture_events.h"
#include "cursor_overlay.h"
#include "fd_wakeup.h"
#include "frame_cadence.h"
#include "pixel_buffer_pool.h"
#include "randr_outputs.h"
#include "shm_image.h"
#include "x_connection.h"

namespace tavlio {

namespace {

constexpr uint32_t kRootDisplayID = 1;  // as RandrDisplays names the whole root window
// Enough for the frame being made, the one the encoder holds, one waiting for it, the
// snapshot, the refinement picture and the preview's.
constexpr size_t kPooledBuffers = 8;

std::vector<uint32_t> listDisplays(Display* d) {
  auto snap = readRandr(d);
  if (!snap || !snap->mainOutput())
    return {kRootDisplayID};
  std::vector<uint32_t> ids;
  for (const auto& o : snap->outputs)
    if (o.active())
      ids.push_back(uint32_t(o.id));
  return ids;
}

std::optional<Rect> displayRect(Display* d, uint32_t id) {
  auto snap = readRandr(d);
  if (!snap || !snap->mainOutput()) {
    if (id != kRootDisplayID)
      return std::nullopt;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, DefaultRootWindow(d), &attrs))
      return std::nullopt;
    return Rect{0, 0, double(attrs.width), double(attrs.height)};
  }
  const RandrOutput* o = snap->output(id);
  if (!o || !o->active())
    return std::nullopt;
  return o->bounds;
}

// Everything the capture queue touches; shared so work queued before the stream is gone finds
// it stopped instead of freed.
//
// Frames are driven by what happens, not by a clock: the event connection's fd wakes the queue
// (fd_wakeup.h) on damage, pointer motion, cursor changes and layout changes; a frame is taken
// at once when the last one is at least one interval old, else by a timer armed for that
// moment, which exists only while a frame is due. While the consumer says it cannot take a
// frame (readyForFrame) none is grabbed; frameWanted() takes the pending one. A still screen
// costs no work at all. Without XDamage every interval is taken as a change, on a fixed grid
// (frame_cadence.h).
struct CaptureState {
  CaptureConfig config;
  std::string displayName;
  std::weak_ptr<SerialQueue> queue;  // weak: work queued on it holds this state
  CaptureStream::ScreenHandler handler;
  std::function<void(CaptureError)> stopped;
  std::function<bool()> ready;  // the consumer's readyForFrame
  std::atomic<bool> running{false};

  // capture queue only
  Display* display = nullptr;  // grabs only; selects no events
  std::unique_ptr<CaptureEvents> events;
  std::unique_ptr<FdWakeup> wakeup;
  Rect rect;
  std::unique_ptr<ShmImage> image;
  std::unique_ptr<CursorOverlay> cursor;
  bool cursorShown = false;  // the last frame showed the cursor
  bool pendingDamage = true;
  bool pendingPointer = true;
  bool timerArmed = false;
  bool deferred = false;  // a frame was due while the consumer could not take it
  // The moment the last frame was due. Pacing counts from it rather than from when the frame
  // was taken, so that a frame taken late (it waited for damage or a timer) does not push every
  // later one back: the rate stays at most one frame per interval on average, and a paint that
  // comes a little early after a late frame is not lost (a fixed grid from the first frame
  // would lose the same paints whenever its phase drifted against the painter's).
  double lastDue = -1e9;
  std::vector<uint8_t> scaled;
  std::unique_ptr<FrameCadence> cadence;  // without XDamage
  std::unique_ptr<PixelBufferPool> pool;

  ~CaptureState() { close(); }

  std::optional<CaptureError> open() {
    display = openXConnection(displayName);
    if (!display)
      return CaptureError{-1, "Cannot open the X display."};
    events = CaptureEvents::open(displayName);
    if (!events)
      return CaptureError{-1, "Cannot open the X display."};
    auto r = displayRect(display, config.displayID);
    if (!r)
      return CaptureError{-2, "The display is not available."};
    rect = *r;
    image = ShmImage::create(display, int(rect.width), int(rect.height));
    if (!image)
      return CaptureError{-3, "The screen cannot be read (needs 24-bit TrueColor)."};
    if (config.showsCursor)
      cursor = std::make_unique<CursorOverlay>(events->display());
    pendingDamage = pendingPointer = true;
    if (!events->hasDamage())
      cadence = std::make_unique<FrameCadence>(config.minimumFrameInterval);
    pool = std::make_unique<PixelBufferPool>(config.width, config.height, kPooledBuffers);
    return std::nullopt;
  }

  void close() {
    if (wakeup)
      wakeup->stop();
    wakeup.reset();
    cursor.reset();
    events.reset();
    image.reset();
    closeXConnection(display);
    display = nullptr;
  }

  void startWatching() {
    std::weak_ptr<CaptureState> weak = self;
    wakeup = std::make_unique<FdWakeup>(events->fd(), queue, [weak] {
      if (auto s = weak.lock())
        s->wake();
    });
  }

  void fail(const char* message, int32_t code) {
    if (!running.exchange(false))
      return;
    if (stopped)
      stopped(CaptureError{code, message});
  }

  bool connectionsBroken() { return xConnectionBroken(display) || events->broken(); }

  // The event connection has something to read.
  void wake() {
    auto q = queue.lock();
    if (!running.load() || !display || !q)
      return;
    const CaptureEvents::Changes c = events->drain(rect);
    if (connectionsBroken()) {
      fail("The connection to the display was lost.", -7);
      return;
    }
    if (c.layout) {
      // The captured output moved, changed size or went away: the stream cannot follow.
      auto r = displayRect(events->display(), config.displayID);
      if (!r || r->width != rect.width || r->height != rect.height) {
        fail("The display changed.", -4);
        return;
      }
      if (r->x != rect.x || r->y != rect.y) {
        rect = *r;
        pendingDamage = true;
      }
    }
    pendingDamage = pendingDamage || c.damaged;
    pendingPointer = pendingPointer || c.pointer;
    schedule(*q);
    rewakeIfQueued(*q);
  }

  // Events a reply pulled into Xlib's queue do not make the fd readable again.
  void rewakeIfQueued(SerialQueue& q) {
    if (!running.load() || !events->queued())
      return;
    std::weak_ptr<CaptureState> weak = self;
    q.async([weak] {
      if (auto s = weak.lock())
        s->wake();
    });
  }

  void schedule(SerialQueue& q) {
    if ((!pendingDamage && !pendingPointer) || timerArmed)
      return;
    const double now = q.now();
    const double due = lastDue + config.minimumFrameInterval;
    if (now >= due) {
      if (ready && !ready()) {
        deferred = true;  // frameWanted() brings it back
        return;
      }
      frame(q);
      return;
    }
    armTimer(q, due - now);
  }

  void armTimer(SerialQueue& q, double delay) {
    timerArmed = true;
    std::weak_ptr<CaptureState> weak = self;
    q.after(delay, [weak] {
      auto s = weak.lock();
      if (!s)
        return;
      s->timerArmed = false;
      auto q = s->queue.lock();
      if (!q || !s->running.load())
        return;
      if (s->cadence)
        s->pendingDamage = true;  // without XDamage every interval is a new frame
      s->schedule(*q);
      s->rewakeIfQueued(*q);
    });
  }

  void frameWanted() {
    auto q = queue.lock();
    if (!deferred || !running.load() || !q)
      return;
    deferred = false;
    schedule(*q);
    rewakeIfQueued(*q);
  }

  void frame(SerialQueue& q) {
    const bool damaged = pendingDamage;
    const bool pointer = pendingPointer;
    pendingDamage = pendingPointer = false;
    bool fresh = damaged;
    if (cursor && (pointer || damaged)) {
      const bool changed = cursor->refresh();
      const bool over = cursor->overlaps(int(rect.x), int(rect.y), image->width(), image->height());
      // A cursor that left the display must be taken out of the picture too.
      if (changed && (over || cursorShown))
        fresh = true;
    }
    if (fresh) {
      if (!image->grab(int(rect.x), int(rect.y))) {
        if (connectionsBroken())
          fail("The connection to the display was lost.", -7);
        else
          fail("The display went away.", -4);
        return;
      }
      const double now = q.now();
      // At most half an interval of lateness is carried over: after a pause the next frame
      // still waits at least half an interval.
      lastDue =
          std::max(lastDue + config.minimumFrameInterval, now - config.minimumFrameInterval / 2);
      deliver(now);
    } else if (connectionsBroken()) {
      fail("The connection to the display was lost.", -7);
      return;
    }
    if (cadence && running.load() && !timerArmed)
      armTimer(q, cadence->delayAfterTick(q.now()));
    rewakeIfQueued(q);
  }

  void deliver(double now) {
    uint8_t* src = image->pixels();
    int stride = image->stride();
    const int x = int(rect.x), y = int(rect.y);
    cursorShown = cursor && cursor->overlaps(x, y, image->width(), image->height());
    if (cursorShown)
      cursor->blend(src, stride, x, y, image->width(), image->height());
    std::shared_ptr<PixelBuffer> buffer = pool->take();
    const int w = buffer->width(), h = buffer->height();
    if (w != image->width() || h != image->height()) {
      scaled.resize(size_t(w) * size_t(h) * 4);
      libyuv::ARGBScale(src, stride, image->width(), image->height(), scaled.data(), w * 4, w, h,
                        libyuv::kFilterBilinear);
      src = scaled.data();
      stride = w * 4;
    }
    libyuv::ARGBToNV12(src, stride, buffer->y(), buffer->yStride(), buffer->uv(),
                       buffer->uvStride(), w, h);
    ScreenSample sample;
    sample.status = FrameStatus::complete;
    sample.pixels = std::move(buffer);
    sample.presentationTime = now;
    handler(sample);
  }

  std::weak_ptr<CaptureState> self;
};

class X11CaptureStream : public CaptureStream {
 public:
  X11CaptureStream(const CaptureConfig& config, std::string displayName)
      : state_(std::make_shared<CaptureState>()) {
    state_->config = config;
    state_->displayName = std::move(displayName);
    state_->self = state_;
  }
  ~X11CaptureStream() override {
    state_->running.store(false);
    // The connection is closed on its own queue.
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
    state_->stopped = onStopped;  // copies: the queue may outlive this object
    state_->ready = readyForFrame;
    queue_->async([s = state_, done = std::move(done)] {
      if (auto error = s->open()) {
        s->close();
        done(unexpected(*error));
        return;
      }
      s->running.store(true);
      done({});
      auto q = s->queue.lock();
      if (!q)
        return;
      if (s->cadence)
        s->cadence->start(q->now());
      s->startWatching();
      // What arrived while opening (XDamage reports the whole root once) goes with the first
      // frame.
      s->wake();
      s->rewakeIfQueued(*q);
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

X11ScreenCapture::X11ScreenCapture(std::string displayName)
    : displayName_(std::move(displayName)) {}

X11ScreenCapture::~X11ScreenCapture() {
  closeXConnection(display_);
}

void X11ScreenCapture::shareableDisplays(
    std::function<void(Result<std::vector<uint32_t>, CaptureError>)> done) {
  std::vector<uint32_t> ids;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // A connection that broke is replaced: the display may be back.
    if (display_ && xConnectionBroken(display_)) {
      closeXConnection(display_);
      display_ = nullptr;
    }
    if (!display_)
      display_ = openXConnection(displayName_);
    if (!display_) {
      done(unexpected(CaptureError{-1, "Cannot open the X display."}));
      return;
    }
    ids = listDisplays(display_);
    if (xConnectionBroken(display_)) {
      done(unexpected(CaptureError{-7, "The connection to the display was lost."}));
      return;
    }
  }
  done(std::move(ids));
}

Result<std::unique_ptr<CaptureStream>, CaptureError> X11ScreenCapture::makeStream(
    const CaptureConfig& config) {
  if (config.width <= 0 || config.height <= 0)
    return unexpected(CaptureError{-6, "The capture size is empty."});
  return std::unique_ptr<CaptureStream>(new X11CaptureStream(config, displayName_));
}

}  // namespace tavlio
