#include "platform/linux/windows/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/linux/windows/ewmh.h"
#include "platform/linux/x11/fd_wakeup.h"
#include "platform/linux/x11/x_connection.h"
#include "platform/linux/x11/x_error_trap.h"

namespace tavlio {

namespace {

constexpr long kSourcePager = 2;
constexpr int kMaxIconSide = 1024;
// How long a move waits for a maximized window to become an ordinary one: 25 x 10 ms.
constexpr int kUnmaximizeChecks = 25;
constexpr useconds_t kUnmaximizeCheckMicros = 10000;

std::string executableOf(int32_t pid) {
  char path[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), path, sizeof(path) - 1);
  if (n <= 0)
    return {};
  std::string exe(path, size_t(n));
  // A replaced binary reads as "/usr/bin/app (deleted)".
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() && exe.ends_with(deleted))
    exe.resize(exe.size() - deleted.size());
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

}  // namespace

struct X11Windows::Watch : AppWatchHandle {
  std::weak_ptr<X11Windows> owner;
  std::shared_ptr<std::function<void(AppEvent)>> fn;
  ~Watch() override {
    fn.reset();
    if (auto o = owner.lock()) {
      o->watchers_.erase(std::remove_if(o->watchers_.begin(), o->watchers_.end(),
                                        [](const auto& w) { return w.expired(); }),
                         o->watchers_.end());
      if (o->watchers_.empty())
        o->stopWatching();
    }
  }
};

std::shared_ptr<X11Windows> X11Windows::open(std::shared_ptr<SerialQueue> mainQueue,
                                             const std::string& displayName) {
  Display* display = openXConnection(displayName);
  if (!display)
    return nullptr;
  return std::shared_ptr<X11Windows>(new X11Windows(std::move(mainQueue), displayName, display));
}

X11Windows::X11Windows(std::shared_ptr<SerialQueue> mainQueue,
                       std::string displayName,
                       Display* display)
    : mainQueue_(std::move(mainQueue)),
      displayName_(std::move(displayName)),
      display_(display),
      atoms_(std::make_unique<EwmhAtoms>(display)) {}

X11Windows::~X11Windows() {
  stopWatching();
  closeXConnection(display_);
}

Display* X11Windows::connection() {
  if (!xConnectionBroken(display_))
    return display_;
  if (Display* fresh = openXConnection(displayName_)) {
    closeXConnection(display_);
    display_ = fresh;
    atoms_ = std::make_unique<EwmhAtoms>(display_);
  }
  return display_;
}

int32_t X11Windows::ownPid() {
  return int32_t(getpid());
}

std::vector<unsigned long> X11Windows::stacking() {
  Display* d = connection();
  auto list = cardinals(d, DefaultRootWindow(d), atoms_->clientListStacking);
  if (list.empty())
    list = cardinals(d, DefaultRootWindow(d), atoms_->clientList);
  return list;
}

bool X11Windows::isNormal(unsigned long window) {
  Display* d = connection();
  const auto types = cardinals(d, window, atoms_->windowType);
  if (types.empty()) {
    // No type: normal unless it is transient for another window.
    Window owner = None;
    if (XGetTransientForHint(d, window, &owner) && owner != None)
      return false;
  } else if (types.front() != atoms_->typeNormal) {
    return false;
  }
  const auto state = cardinals(d, window, atoms_->state);
  return std::find(state.begin(), state.end(), atoms_->stateSkipTaskbar) == state.end();
}

bool X11Windows::isManaged(unsigned long window) {
  const auto list = stacking();
  return std::find(list.begin(), list.end(), window) != list.end();
}

std::optional<int32_t> X11Windows::pidOf(unsigned long window) {
  Display* d = connection();
  const auto pid = cardinals(d, window, atoms_->wmPid);
  if (!pid.empty() && pid.front() > 0 && pid.front() <= INT32_MAX)
    return int32_t(pid.front());
  // Clients that do not set it: ask the server which local process holds the connection.
  int event = 0, error = 0;
  if (!XResQueryExtension(d, &event, &error))
    return std::nullopt;
  XErrorTrap trap(d);
  XResClientIdSpec spec{};
  spec.client = window;
  spec.mask = XRES_CLIENT_ID_PID_MASK;
  long count = 0;
  XResClientIdValue* values = nullptr;
  std::optional<int32_t> out;
  if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
    for (long i = 0; i < count; ++i)
      if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
        const pid_t p = XResGetClientPid(&values[i]);
        if (p > 0)
          out = int32_t(p);
      }
    XResClientIdsDestroy(count, values);
  }
  if (!trap.ok())
    return std::nullopt;
  return out;
}

std::vector<RunningApp> X11Windows::runningApps() {
  Display* d = connection();
  // The mapping order: _NET_CLIENT_LIST.
  auto list = cardinals(d, DefaultRootWindow(d), atoms_->clientList);
  std::vector<RunningApp> apps;
  for (unsigned long w : list) {
    if (!isNormal(w))
      continue;
    std::optional<int32_t> pid = pidOf(w);
    if (!pid ||
        std::any_of(apps.begin(), apps.end(), [&](const RunningApp& a) { return a.pid == *pid; }))
      continue;
    RunningApp app;
    app.pid = *pid;
    app.hints.applicationID = text(d, w, atoms_->gtkApplicationID).value_or("");
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
      if (hint.res_name)
        app.hints.wmInstance = hint.res_name;
      if (hint.res_class)
        app.hints.wmClass = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    app.hints.executable = executableOf(*pid);
    app.title = text(d, w, atoms_->wmName).value_or("");
    apps.push_back(std::move(app));
  }
  return apps;
}

std::vector<WindowID> X11Windows::windows(int32_t pid) {
  std::vector<WindowID> out;
  for (unsigned long w : stacking())
    if (isNormal(w) && pidOf(w) == pid)
      out.push_back(w);
  return out;
}

std::optional<int32_t> X11Windows::windowPid(WindowID window) {
  return pidOf(window);
}

std::optional<bool> X11Windows::isMinimized(WindowID window) {
  Display* d = connection();
  XErrorTrap trap(d);
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, window, &attrs) || !trap.ok())
    return std::nullopt;
  const auto state = cardinals(d, window, atoms_->state);
  if (std::find(state.begin(), state.end(), atoms_->stateHidden) != state.end())
    return true;
  const auto wmState = cardinals(d, window, atoms_->wmState);
  return !wmState.empty() && wmState.front() == IconicState;
}

std::vector<unsigned long> X11Windows::extents(unsigned long window) {
  auto e = cardinals(connection(), window, atoms_->frameExtents);
  if (e.size() < 4)
    e.assign(4, 0);
  return e;
}

std::optional<Rect> X11Windows::frame(WindowID window) {
  Display* d = connection();
  XErrorTrap trap(d);
  Window root = None, child = None;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(d, window, &root, &x, &y, &w, &h, &border, &depth))
    return std::nullopt;
  int rx = 0, ry = 0;
  if (!XTranslateCoordinates(d, window, root, 0, 0, &rx, &ry, &child) || !trap.ok())
    return std::nullopt;
  const auto e = extents(window);  // left, right, top, bottom
  return Rect{double(rx) - double(e[0]), double(ry) - double(e[2]), double(w) + double(e[0] + e[1]),
              double(h) + double(e[2] + e[3])};
}

bool X11Windows::moveResize(unsigned long window,
                            std::optional<Point> framePos,
                            std::optional<Size> clientSize) {
  Display* d = connection();
  if (!isManaged(window) && !frame(window))
    return false;
  const long x = framePos ? std::lround(framePos->x) : 0;
  const long y = framePos ? std::lround(framePos->y) : 0;
  const long w = clientSize ? std::max(1L, std::lround(clientSize->width)) : 0;
  const long h = clientSize ? std::max(1L, std::lround(clientSize->height)) : 0;
  if (wmSupports(d, *atoms_, atoms_->moveResize)) {
    // North-west gravity: the frame's outer corner goes to (x, y).
    long flags = NorthWestGravity | (kSourcePager << 12);
    if (framePos)
      flags |= (1 << 8) | (1 << 9);
    if (clientSize)
      flags |= (1 << 10) | (1 << 11);
    sendRootMessage(d, window, atoms_->moveResize, flags, x, y, w, h);
  } else {
    XWindowChanges changes{};
    unsigned mask = 0;
    if (framePos) {
      changes.x = int(x);
      changes.y = int(y);
      mask |= CWX | CWY;
    }
    if (clientSize) {
      changes.width = int(w);
      changes.height = int(h);
      mask |= CWWidth | CWHeight;
    }
    XConfigureWindow(d, window, mask, &changes);
  }
  XFlush(d);
  return !xConnectionBroken(d);
}

void X11Windows::unmaximize(unsigned long window) {
  Display* d = connection();
  auto maximized = [&] {
    const auto state = cardinals(d, window, atoms_->state);
    return std::any_of(state.begin(), state.end(), [&](unsigned long a) {
      return a == atoms_->stateMaximizedVert || a == atoms_->stateMaximizedHorz;
    });
  };
  if (!maximized())
    return;
  sendRootMessage(d, window, atoms_->state, 0 /* remove */, long(atoms_->stateMaximizedVert),
                  long(atoms_->stateMaximizedHorz), kSourcePager);
  XFlush(d);
  // The window manager answers with the new state and the frame extents of an ordinary window,
  // which the size to ask for depends on; a short wait, only for maximized windows.
  for (int i = 0; i < kUnmaximizeChecks && maximized() && !xConnectionBroken(d); ++i)
    usleep(kUnmaximizeCheckMicros);
  XSync(d, False);
}

bool X11Windows::setPosition(WindowID window, Point position) {
  unmaximize(window);
  return moveResize(window, position, std::nullopt);
}

bool X11Windows::setSize(WindowID window, Size size) {
  unmaximize(window);
  const auto e = extents(window);
  return moveResize(window, std::nullopt,
                    Size{size.width - double(e[0] + e[1]), size.height - double(e[2] + e[3])});
}

void X11Windows::activate(unsigned long window) {
  Display* d = connection();
  if (wmSupports(d, *atoms_, atoms_->activeWindow)) {
    sendRootMessage(d, window, atoms_->activeWindow, kSourcePager, CurrentTime, 0);
  } else {
    XErrorTrap trap(d);
    XMapRaised(d, window);
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    (void)trap.ok();
  }
  XFlush(d);
}

bool X11Windows::raise(WindowID window) {
  if (!isManaged(window))
    return false;
  activate(window);
  return !xConnectionBroken(display_);
}

bool X11Windows::close(WindowID window) {
  Display* d = connection();
  if (!isManaged(window))
    return false;
  if (wmSupports(d, *atoms_, atoms_->closeWindow)) {
    sendRootMessage(d, window, atoms_->closeWindow, CurrentTime, kSourcePager);
  } else {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = atoms_->wmProtocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(atoms_->wmDeleteWindow);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &e);
  }
  XFlush(d);
  return !xConnectionBroken(d);
}

bool X11Windows::minimize(WindowID window) {
  Display* d = connection();
  if (!isManaged(window))
    return false;
  sendRootMessage(d, window, atoms_->wmChangeState, IconicState);
  XFlush(d);
  return !xConnectionBroken(d);
}

std::optional<WindowID> X11Windows::windowAt(Point point) {
  Display* d = connection();
  const auto list = stacking();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    XErrorTrap trap(d);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, *it, &attrs) || !trap.ok() || attrs.map_state != IsViewable)
      continue;
    if (!isNormal(*it))
      continue;
    std::optional<Rect> f = frame(*it);
    if (f && f->contains(point))
      return WindowID(*it);
  }
  return std::nullopt;
}

std::optional<int32_t> X11Windows::frontmostApp() {
  Display* d = connection();
  const auto active = cardinals(d, DefaultRootWindow(d), atoms_->activeWindow);
  if (active.empty() || active.front() == None)
    return std::nullopt;
  return pidOf(active.front());
}

std::optional<WindowID> X11Windows::focusedWindow(int32_t pid) {
  Display* d = connection();
  const auto active = cardinals(d, DefaultRootWindow(d), atoms_->activeWindow);
  if (!active.empty() && active.front() != None && isNormal(active.front()) &&
      pidOf(active.front()) == pid)
    return WindowID(active.front());
  std::vector<WindowID> mine = windows(pid);
  for (auto it = mine.rbegin(); it != mine.rend(); ++it)
    if (isMinimized(*it) == false)
      return *it;
  return std::nullopt;
}

bool X11Windows::activateApp(int32_t pid) {
  std::vector<WindowID> mine = windows(pid);
  if (mine.empty())
    return false;
  std::vector<WindowID> shown;
  for (WindowID w : mine)
    if (isMinimized(w) != true)
      shown.push_back(w);
  // Everything in view comes forward, the front-most last; an app whose windows are all
  // minimized gets its front-most one back.
  if (shown.empty())
    shown.push_back(mine.back());
  for (WindowID w : shown)
    activate(w);
  return true;
}

std::optional<IconPixels> X11Windows::windowIcon(int32_t pid) {
  Display* d = connection();
  std::optional<IconPixels> best;
  for (WindowID w : windows(pid)) {
    const auto data = cardinals(d, w, atoms_->wmIcon);
    // width, height, then width x height ARGB pixels; several sizes one after another.
    for (size_t i = 0; i + 2 <= data.size();) {
      const unsigned long iw = data[i], ih = data[i + 1];
      if (iw == 0 || ih == 0 || iw > kMaxIconSide || ih > kMaxIconSide ||
          data.size() - i - 2 < iw * ih)
        break;
      if (!best || long(iw * ih) > long(best->width) * best->height) {
        IconPixels icon;
        icon.width = int(iw);
        icon.height = int(ih);
        icon.rgba.resize(iw * ih * 4);
        for (size_t p = 0; p < iw * ih; ++p) {
          const unsigned long argb = data[i + 2 + p];
          icon.rgba[p * 4 + 0] = uint8_t(argb >> 16);
          icon.rgba[p * 4 + 1] = uint8_t(argb >> 8);
          icon.rgba[p * 4 + 2] = uint8_t(argb);
          icon.rgba[p * 4 + 3] = uint8_t(argb >> 24);
        }
        best = std::move(icon);
      }
      i += 2 + iw * ih;
    }
    if (best)
      break;
  }
  return best;
}

std::set<int32_t> X11Windows::appPids() {
  std::set<int32_t> pids;
  for (const RunningApp& a : runningApps())
    pids.insert(a.pid);
  return pids;
}

std::unique_ptr<AppWatchHandle> X11Windows::watchApps(std::function<void(AppEvent)> onEvent) {
  if (watchers_.empty())
    startWatching();
  if (!events_)
    return nullptr;
  auto watch = std::make_unique<Watch>();
  watch->owner = weak_from_this();
  watch->fn = std::make_shared<std::function<void(AppEvent)>>(std::move(onEvent));
  watchers_.push_back(watch->fn);
  return watch;
}

void X11Windows::startWatching() {
  stopWatching();
  events_ = openXConnection(displayName_);
  if (!events_)
    return;
  XSelectInput(events_, DefaultRootWindow(events_), PropertyChangeMask);
  XFlush(events_);
  lastPids_ = appPids();
  lastActive_ = frontmostApp();
  std::weak_ptr<X11Windows> weak = weak_from_this();
  wakeup_ = std::make_unique<FdWakeup>(ConnectionNumber(events_), mainQueue_, [weak] {
    if (auto self = weak.lock())
      self->readWatchEvents();
  });
}

void X11Windows::stopWatching() {
  if (wakeup_)
    wakeup_->stop();
  wakeup_.reset();
  if (events_)
    closeXConnection(events_);
  events_ = nullptr;
}

void X11Windows::readWatchEvents() {
  if (!events_)
    return;
  bool clients = false, active = false;
  while (!xConnectionBroken(events_) && XPending(events_) > 0) {
    XEvent e;
    XNextEvent(events_, &e);
    if (e.type != PropertyNotify)
      continue;
    clients |= e.xproperty.atom == atoms_->clientList;
    active |= e.xproperty.atom == atoms_->activeWindow;
  }
  if (clients) {
    const std::set<int32_t> now = appPids();
    for (int32_t pid : now)
      if (!lastPids_.count(pid))
        deliver({AppEventKind::launched, pid});
    for (int32_t pid : lastPids_)
      if (!now.count(pid))
        deliver({AppEventKind::terminated, pid});
    lastPids_ = now;
  }
  if (active) {
    const std::optional<int32_t> front = frontmostApp();
    if (front && front != lastActive_)
      deliver({AppEventKind::activated, *front});
    lastActive_ = front;
  }
}

void X11Windows::deliver(AppEvent event) {
  auto watchers = watchers_;
  for (auto& w : watchers)
    if (auto fn = w.lock())
      (*fn)(event);
}

}  // namespace tavlio
