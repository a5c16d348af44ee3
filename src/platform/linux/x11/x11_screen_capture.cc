#include "x11_screen_capture.h"

#include <X11/extensions/Xdamage.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "cursor_overlay.h"
#include "frame_cadence.h"
#include "pixel_buffer_pool.h"
#include "randr_outputs.h"
#include "shm_image.h"
#include "x_error_trap.h"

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
    XGetWindowAttributes(d, DefaultRootWindow(d), &attrs);
    return Rect{0, 0, double(attrs.width), double(attrs.height)};
  }
  const RandrOutput* o = snap->output(id);
  if (!o || !o->active())
    return std::nullopt;
  return o->bounds;
}

// Everything the capture queue touches; shared so a tick queued before the stream is gone
// finds it stopped instead of freed.
struct CaptureState {
  CaptureConfig config;
  std::string displayName;
  std::weak_ptr<SerialQueue> queue;  // weak: work queued on it holds this state
  CaptureStream::ScreenHandler handler;
  std::function<void(CaptureError)> stopped;
  std::atomic<bool> running{false};

  // capture queue only
  Display* display = nullptr;
  int x = 0, y = 0;
  std::unique_ptr<ShmImage> image;
  std::unique_ptr<CursorOverlay> cursor;
  Damage damage = 0;
  int damageEvent = 0;
  bool dirty = true;
  std::vector<uint8_t> scaled;
  std::unique_ptr<FrameCadence> cadence;
  std::unique_ptr<PixelBufferPool> pool;

  ~CaptureState() { close(); }

  std::optional<CaptureError> open() {
    display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display)
      return CaptureError{-1, "Cannot open the X display."};
    auto rect = displayRect(display, config.displayID);
    if (!rect)
      return CaptureError{-2, "The display is not available."};
    x = int(rect->x);
    y = int(rect->y);
    image = ShmImage::create(display, int(rect->width), int(rect->height));
    if (!image)
      return CaptureError{-3, "The screen cannot be read (needs 24-bit TrueColor)."};
    if (config.showsCursor)
      cursor = std::make_unique<CursorOverlay>(display);
    int errorBase = 0;
    if (XDamageQueryExtension(display, &damageEvent, &errorBase)) {
      XErrorTrap trap(display);
      damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportBoundingBox);
      if (!trap.ok())
        damage = 0;
    }
    dirty = true;
    cadence = std::make_unique<FrameCadence>(config.minimumFrameInterval);
    pool = std::make_unique<PixelBufferPool>(config.width, config.height, kPooledBuffers);
    return std::nullopt;
  }

  void close() {
    if (!display)
      return;
    image.reset();
    cursor.reset();
    if (damage)
      XDamageDestroy(display, damage);
    damage = 0;
    XCloseDisplay(display);
    display = nullptr;
  }

  // Whether the display's rectangle changed since the last frame.
  bool takeDamage() {
    if (!damage)
      return true;  // without XDamage every interval is a new frame
    bool hit = false;
    while (XPending(display)) {
      XEvent ev;
      XNextEvent(display, &ev);
      if (ev.type != damageEvent + XDamageNotify)
        continue;
      const auto* de = reinterpret_cast<XDamageNotifyEvent*>(&ev);
      const XRectangle& a = de->area;
      if (a.x < x + image->width() && a.x + a.width > x && a.y < y + image->height() &&
          a.y + a.height > y)
        hit = true;
    }
    if (hit)
      XDamageSubtract(display, damage, None, None);
    return hit;
  }

  void tick() {
    auto q = queue.lock();
    if (!running.load() || !display || !q)
      return;
    bool fresh = takeDamage() || dirty;
    if (cursor && cursor->refresh() && cursor->overlaps(x, y, image->width(), image->height()))
      fresh = true;
    if (fresh) {
      dirty = false;
      if (!image->grab(x, y)) {
        running.store(false);
        if (stopped)
          stopped(CaptureError{-4, "The display went away."});
        return;
      }
      deliver(q->now());
    }
    // The next tick keeps to the frame grid, however long this one took.
    std::weak_ptr<CaptureState> weak = self;
    q->after(cadence->delayAfterTick(q->now()), [weak] {
      if (auto s = weak.lock())
        s->tick();
    });
  }

  void deliver(double now) {
    uint8_t* src = image->pixels();
    int stride = image->stride();
    if (cursor && cursor->overlaps(x, y, image->width(), image->height()))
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
    state_->stopped = onStopped;  // a copy: the queue may outlive this object
    queue_->async([s = state_, done = std::move(done)] {
      if (auto error = s->open()) {
        s->close();
        done(unexpected(*error));
        return;
      }
      s->running.store(true);
      done({});
      if (auto q = s->queue.lock())
        s->cadence->start(q->now());
      s->tick();
    });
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
  if (display_)
    XCloseDisplay(display_);
}

void X11ScreenCapture::shareableDisplays(
    std::function<void(Result<std::vector<uint32_t>, CaptureError>)> done) {
  std::vector<uint32_t> ids;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!display_)
      display_ = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
    if (!display_) {
      done(unexpected(CaptureError{-1, "Cannot open the X display."}));
      return;
    }
    ids = listDisplays(display_);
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
