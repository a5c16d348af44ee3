#include "platform/linux/xtest/xi_local_monitor.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/linux/xtest/xi_source_marker.h"
#include "platform/linux/x11/x_connection.h"

namespace tavlio {
namespace {

struct Delivery {
  std::shared_ptr<SerialQueue> queue;
  std::function<void(const LocalPointerEvent&)> handler;
};

class XiWatch : public LocalInputWatch {
 public:
  XiWatch(Display* display, int opcode, double scale, std::shared_ptr<Delivery> delivery)
      : display_(display),
        opcode_(opcode),
        scale_(scale),
        delivery_(std::move(delivery)),
        weakDelivery_(delivery_) {}

  bool begin() {
    if (pipe(wake_) != 0)
      return false;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return false;  // no thread to read with: the desktop cannot be watched
    }
    return true;
  }

  ~XiWatch() override {
    // The delivery goes first: events already handed to the queue find it gone.
    delivery_.reset();
    if (thread_.joinable()) {
      stop_ = true;
      char c = 0;
      (void)!write(wake_[1], &c, 1);
      thread_.join();
    }
    if (wake_[0] >= 0) {
      close(wake_[0]);
      close(wake_[1]);
    }
    closeXConnection(display_);
  }

 private:
  void run() {
    XiSourceMarker marker(display_);
    const std::weak_ptr<Delivery>& weak = weakDelivery_;
    int fd = ConnectionNumber(display_);
    while (!stop_) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event, marker, weak);
      }
      if (xConnectionBroken(display_))
        break;  // the X server went away: no more local input to watch
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR)
        break;
      if (fds[1].revents)
        break;
    }
  }

  void handle(XEvent& event, XiSourceMarker& marker, const std::weak_ptr<Delivery>& weak) {
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode_ ||
        !XGetEventData(display_, cookie))
      return;
    std::optional<LocalPointerEvent> out;
    if (cookie->evtype == XI_HierarchyChanged) {
      marker.refresh();
    } else if (cookie->evtype == XI_RawMotion || cookie->evtype == XI_RawButtonPress) {
      auto* raw = static_cast<XIRawEvent*>(cookie->data);
      bool wheel = cookie->evtype == XI_RawButtonPress && raw->detail >= 4 && raw->detail <= 7;
      if (cookie->evtype == XI_RawMotion || wheel)
        out = describe(*raw, wheel, marker);
    }
    XFreeEventData(display_, cookie);
    if (!out)
      return;
    auto delivery = weak.lock();
    if (!delivery)
      return;
    std::weak_ptr<Delivery> target = delivery;
    LocalPointerEvent e = *out;
    delivery->queue->async([target, e] {
      if (auto d = target.lock())
        d->handler(e);
    });
  }

  LocalPointerEvent describe(const XIRawEvent& raw, bool wheel, const XiSourceMarker& marker) {
    LocalPointerEvent e;
    e.marked = marker.isSynthetic(raw.sourceid);
    Window root = DefaultRootWindow(display_), rootReturn, child;
    int rootX = 0, rootY = 0, winX, winY;
    unsigned int mask = 0;
    XQueryPointer(display_, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
    e.location = {rootX / scale_, rootY / scale_};
    if (wheel)
      e.kind = LocalEventKind::scrollWheel;
    else if (mask & Button1Mask)
      e.kind = LocalEventKind::leftMouseDragged;
    else if (mask & Button3Mask)
      e.kind = LocalEventKind::rightMouseDragged;
    else
      e.kind = LocalEventKind::mouseMoved;
    if (!wheel && marker.isRelative(raw.sourceid)) {
      const double* value = raw.valuators.values;
      for (int i = 0; i < raw.valuators.mask_len * 8 && i <= 1; ++i) {
        if (!XIMaskIsSet(raw.valuators.mask, i))
          continue;
        (i == 0 ? e.deltaX : e.deltaY) = *value++ / scale_;
      }
    }
    return e;
  }

  Display* display_;
  int opcode_;
  double scale_;
  std::shared_ptr<Delivery> delivery_;
  const std::weak_ptr<Delivery> weakDelivery_;  // what the reader thread uses
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int wake_[2] = {-1, -1};
};

}  // namespace

std::unique_ptr<LocalInputWatch> XiLocalMonitor::start(
    std::shared_ptr<SerialQueue> queue,
    std::function<void(const LocalPointerEvent&)> handler) {
  Display* display = openXConnection(display_);
  if (!display)
    return nullptr;
  int opcode, event, error;
  int major = 2, minor = 2;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success) {
    closeXConnection(display);
    return nullptr;
  }
  unsigned char rawMask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(rawMask, XI_RawMotion);
  XISetMask(rawMask, XI_RawButtonPress);
  unsigned char hierarchyMask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(hierarchyMask, XI_HierarchyChanged);
  XIEventMask masks[2] = {
      {XIAllMasterDevices, static_cast<int>(sizeof(rawMask)), rawMask},
      {XIAllDevices, static_cast<int>(sizeof(hierarchyMask)), hierarchyMask},
  };
  XISelectEvents(display, DefaultRootWindow(display), masks, 2);
  XSync(display, False);
  auto watch = std::make_unique<XiWatch>(
      display, opcode, scale_,
      std::make_shared<Delivery>(Delivery{std::move(queue), std::move(handler)}));
  if (!watch->begin())
    return nullptr;
  return watch;
}

}  // namespace tavlio
