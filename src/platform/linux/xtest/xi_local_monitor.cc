/*
 * Watches raw pointer motion and wheel steps and passes them to each watch on its own queue.
 * start() finds or creates the shared Reader, registers a Delivery with it and returns a watch
 * that owns both. The Reader's thread turns each X event into a LocalPointerEvent and posts it to
 * the deliveries still alive. The monitor and the Reader keep only weak pointers, so dropping a
 * watch is what ends its deliveries, and dropping the last one stops the thread and closes the
 * connection.
 */
#include "platform/linux/xtest/xi_local_monitor.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux/x11/x_connection.h"
#include "platform/linux/xtest/xi_source_marker.h"

namespace tavlio {
namespace {

struct Delivery {
  std::shared_ptr<SerialQueue> queue;
  std::function<void(const LocalPointerEvent&)> handler;
};

}  // namespace

// One X connection selecting the raw events, and the thread that reads it. Owned by the watches
// (shared); the thread holds no reference to it, so the last watch ends it.
class XiLocalMonitor::Reader {
 public:
  Reader(Display* display, int opcode, double scale)
      : display_(display), opcode_(opcode), scale_(scale) {}

  // Call once, after construction. On false the caller just drops the Reader: the destructor copes
  // with a missing pipe or thread and still closes the connection.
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

  ~Reader() {
    if (thread_.joinable()) {
      // The flag is set before the byte is written, so the thread finds it whether it was in
      // poll() or busy with events. The join must come before the closes below, since the thread
      // uses both the pipe and the connection.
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

  // False once the X server went away: a new watch then needs a new reader.
  bool alive() const { return !ended_; }

  void add(const std::shared_ptr<Delivery>& delivery) {
    std::lock_guard<std::mutex> guard(mu_);
    // Ended watches leave expired entries behind; clearing them here keeps the list from growing
    // over many starts.
    std::erase_if(deliveries_, [](const std::weak_ptr<Delivery>& d) { return d.expired(); });
    deliveries_.push_back(delivery);
  }

 private:
  void run() {
    XiSourceMarker marker(display_);
    int fd = ConnectionNumber(display_);
    while (!stop_) {
      // Xlib may already hold events in its own queue, and those do not make the socket readable.
      // Without emptying it first, poll() could sleep on top of them.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event, marker);
      }
      if (xConnectionBroken(display_))
        break;  // the X server went away: no more local input to watch
      // No timeout: either X traffic or the destructor's byte in the pipe ends the sleep. A signal
      // (EINTR) just goes round the loop again.
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR)
        break;
      if (fds[1].revents)
        break;
    }
    // Set on every way out of the loop, so that reader() will not hand out a Reader whose thread
    // is gone.
    ended_ = true;
  }

  void handle(XEvent& event, XiSourceMarker& marker) {
    XGenericEventCookie* cookie = &event.xcookie;
    // Data fetched by XGetEventData must be released with XFreeEventData, so there is no return
    // between this success and that call.
    if (cookie->type != GenericEvent || cookie->extension != opcode_ ||
        !XGetEventData(display_, cookie))
      return;
    std::optional<LocalPointerEvent> out;
    if (cookie->evtype == XI_HierarchyChanged) {
      // A device was added, removed or reattached, so the marker's sets of device ids may be out
      // of date.
      marker.refresh();
    } else if (cookie->evtype == XI_RawMotion || cookie->evtype == XI_RawButtonPress) {
      auto* raw = static_cast<XIRawEvent*>(cookie->data);
      // X reports wheel steps as presses of buttons 4 to 7. A press of button 1 gives no event
      // here, but shows up as a drag once the pointer moves.
      bool wheel = cookie->evtype == XI_RawButtonPress && raw->detail >= 4 && raw->detail <= 7;
      if (cookie->evtype == XI_RawMotion || wheel)
        out = describe(*raw, wheel, marker);
    }
    XFreeEventData(display_, cookie);
    if (!out)
      return;
    // Works on a copy so that mu_ is not held while posting to the queues.
    std::vector<std::weak_ptr<Delivery>> targets;
    {
      std::lock_guard<std::mutex> guard(mu_);
      targets = deliveries_;
    }
    const LocalPointerEvent e = *out;
    for (const auto& target : targets) {
      auto delivery = target.lock();
      if (!delivery)
        continue;
      // The task carries a weak pointer, so a waiting event does not keep an ended watch's handler
      // alive. Locking again on the queue drops the event if the watch ended meanwhile, and
      // otherwise keeps the handler alive during the call.
      delivery->queue->async([target, e] {
        if (auto d = target.lock())
          d->handler(e);
      });
    }
  }

  LocalPointerEvent describe(const XIRawEvent& raw, bool wheel, const XiSourceMarker& marker) {
    LocalPointerEvent e;
    e.marked = marker.isSynthetic(raw.sourceid);
    Window root = DefaultRootWindow(display_), rootReturn, child;
    int rootX = 0, rootY = 0, winX, winY;
    unsigned int mask = 0;
    // Raw events carry no screen position, so the server is asked for it. The location and buttons
    // are therefore those at the time of the query, which may be slightly later than the event.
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
      // values is packed: it has entries only for the bits set in the mask, so the pointer
      // advances only for those. If just bit 1 is set, the first value is the vertical move; a
      // value of 6 at scale 2 gives deltaY 3.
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
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  int wake_[2] = {-1, -1};
  std::mutex mu_;  // guards deliveries_
  std::vector<std::weak_ptr<Delivery>> deliveries_;
};

namespace {

class XiWatch : public LocalInputWatch {
 public:
  XiWatch(std::shared_ptr<XiLocalMonitor::Reader> reader, std::shared_ptr<Delivery> delivery)
      : reader_(std::move(reader)), delivery_(std::move(delivery)) {}

  ~XiWatch() override {
    // The delivery goes first: events already handed to the queue find it gone. The reader
    // (and its thread) ends with the last watch.
    delivery_.reset();
    reader_.reset();
  }

 private:
  std::shared_ptr<XiLocalMonitor::Reader> reader_;
  std::shared_ptr<Delivery> delivery_;
};

}  // namespace

// Returns the running Reader or builds a new one. mu_ is held throughout, so two simultaneous
// starts cannot each open a connection.
std::shared_ptr<XiLocalMonitor::Reader> XiLocalMonitor::reader() {
  std::lock_guard<std::mutex> guard(mu_);
  if (auto live = reader_.lock(); live && live->alive())
    return live;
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
  // Raw events are taken from the master devices, so a movement is not reported a second time for
  // the attached physical device. Hierarchy changes can only be selected for XIAllDevices.
  XIEventMask masks[2] = {
      {XIAllMasterDevices, static_cast<int>(sizeof(rawMask)), rawMask},
      {XIAllDevices, static_cast<int>(sizeof(hierarchyMask)), hierarchyMask},
  };
  XISelectEvents(display, DefaultRootWindow(display), masks, 2);
  XSync(display, False);
  // From here the Reader owns the connection, and its destructor closes it if begin() fails. Once
  // the thread runs, only that thread may use the display.
  auto reader = std::make_shared<Reader>(display, opcode, scale_);
  if (!reader->begin())
    return nullptr;
  reader_ = reader;
  return reader;
}

std::unique_ptr<LocalInputWatch> XiLocalMonitor::start(
    std::shared_ptr<SerialQueue> queue,
    std::function<void(const LocalPointerEvent&)> handler) {
  auto reader = this->reader();
  if (!reader)
    return nullptr;
  auto delivery = std::make_shared<Delivery>(Delivery{std::move(queue), std::move(handler)});
  // Events read before this point find no delivery for this watch and are not passed to it.
  reader->add(delivery);
  return std::make_unique<XiWatch>(std::move(reader), std::move(delivery));
}

}  // namespace tavlio
