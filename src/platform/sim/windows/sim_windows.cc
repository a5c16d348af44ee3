/*
 * Simulates a desktop on one vector, `stack`, whose order is the stacking order, so look-ups from
 * the top walk it backwards. Changes find their window through window() and, when they succeed,
 * append a line to `calls`; a refused change leaves both untouched. The active window is kept
 * apart from the stack: raise() sets it, close() and minimize() clear it. None of these changes
 * sends an app event; watchers hear only what emit() is given.
 */
#include "platform/sim/windows/sim_windows.h"

#include <algorithm>
#include <cmath>

namespace tavlio {

namespace {

std::string num(double v) {
  if (v == std::floor(v))
    return std::to_string(int64_t(v));
  std::string s = std::to_string(v);
  // std::to_string writes six decimals, so 390.5 arrives as "390.500000" and leaves as "390.5".
  s.erase(s.find_last_not_of('0') + 1);
  return s;
}

}  // namespace

struct SimWindows::Watch : AppWatchHandle {
  std::shared_ptr<std::function<void(AppEvent)>> fn;
};

std::vector<RunningApp> SimWindows::runningApps() {
  std::vector<RunningApp> out;
  // An app whose last window closed stays in `apps` but is left out here.
  for (const App& a : apps)
    if (!windows(a.app.pid).empty())
      out.push_back(a.app);
  return out;
}

std::vector<WindowID> SimWindows::windows(int32_t pid) {
  std::vector<WindowID> out;
  for (const Window& w : stack)
    if (w.pid == pid)
      out.push_back(w.id);
  return out;
}

// The pointer aims into `stack`, so adding, raising or closing a window invalidates it.
SimWindows::Window* SimWindows::window(WindowID id) {
  auto it = std::find_if(stack.begin(), stack.end(), [id](const Window& w) { return w.id == id; });
  return it == stack.end() ? nullptr : &*it;
}

std::optional<int32_t> SimWindows::windowPid(WindowID id) {
  Window* w = window(id);
  return w ? std::optional<int32_t>(w->pid) : std::nullopt;
}

std::optional<bool> SimWindows::isMinimized(WindowID id) {
  Window* w = window(id);
  if (!w || w->unreadableState)
    return std::nullopt;
  return w->minimized;
}

std::optional<Rect> SimWindows::frame(WindowID id) {
  Window* w = window(id);
  if (!w || w->unreadableFrame)
    return std::nullopt;
  return w->frame;
}

bool SimWindows::setPosition(WindowID id, Point p) {
  Window* w = window(id);
  if (!w || w->fixed)
    return false;
  w->frame.x = p.x;
  w->frame.y = p.y;
  calls.push_back("setPosition " + std::to_string(id) + " " + num(p.x) + "," + num(p.y));
  return true;
}

bool SimWindows::setSize(WindowID id, Size s) {
  Window* w = window(id);
  if (!w || w->fixed)
    return false;
  w->frame.width = s.width;
  w->frame.height = s.height;
  calls.push_back("setSize " + std::to_string(id) + " " + num(s.width) + "x" + num(s.height));
  return true;
}

bool SimWindows::raise(WindowID id) {
  Window* w = window(id);
  if (!w)
    return false;
  // Copied first, because erase() shifts later windows into the slot `w` points at.
  Window moved = *w;
  moved.minimized = false;
  stack.erase(stack.begin() + (w - stack.data()));
  stack.push_back(moved);
  active = id;
  calls.push_back("raise " + std::to_string(id));
  return true;
}

bool SimWindows::close(WindowID id) {
  Window* w = window(id);
  if (!w)
    return false;
  stack.erase(stack.begin() + (w - stack.data()));
  // No other window takes over, so frontmostApp() is empty until something sets `active` again.
  if (active == id)
    active.reset();
  calls.push_back("close " + std::to_string(id));
  return true;
}

bool SimWindows::minimize(WindowID id) {
  Window* w = window(id);
  if (!w)
    return false;
  w->minimized = true;
  if (active == id)
    active.reset();
  calls.push_back("minimize " + std::to_string(id));
  return true;
}

std::optional<WindowID> SimWindows::windowAt(Point p) {
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    if (!it->minimized && it->frame.contains(p))
      return it->id;
  return std::nullopt;
}

std::optional<int32_t> SimWindows::frontmostApp() {
  return active ? windowPid(*active) : std::nullopt;
}

std::optional<WindowID> SimWindows::focusedWindow(int32_t pid) {
  if (active && windowPid(*active) == pid)
    return active;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    if (it->pid == pid && !it->minimized)
      return it->id;
  return std::nullopt;
}

bool SimWindows::activateApp(int32_t pid) {
  std::vector<WindowID> ids = windows(pid);
  if (ids.empty())
    return false;
  // `ids` is a snapshot, since raise() reorders `stack`. Going bottom to top keeps the app's own
  // order: with windows 1 and 3 of this app around another's 2, the stack 1,2,3 becomes 2,1,3 and
  // 3 ends up active.
  for (WindowID id : ids)
    raise(id);
  return true;
}

std::optional<IconPixels> SimWindows::windowIcon(int32_t pid) {
  for (const App& a : apps)
    if (a.app.pid == pid)
      return a.icon;
  return std::nullopt;
}

std::unique_ptr<AppWatchHandle> SimWindows::watchApps(std::function<void(AppEvent)> onEvent) {
  if (!canWatch)
    return nullptr;
  auto watch = std::make_unique<Watch>();
  // The handle holds the only lasting strong reference; destroying it expires the weak one in
  // `watches_`.
  watch->fn = std::make_shared<std::function<void(AppEvent)>>(std::move(onEvent));
  watches_.push_back(watch->fn);
  return watch;
}

void SimWindows::emit(AppEvent event) {
  // Iterates a copy, as a callback may call watchApps() and grow the vector. lock() keeps a
  // function alive while it runs, even if its handle is destroyed meanwhile.
  auto watches = watches_;
  for (auto& w : watches)
    if (auto fn = w.lock())
      (*fn)(event);
}

size_t SimWindows::liveWatches() const {
  return size_t(
      std::count_if(watches_.begin(), watches_.end(), [](const auto& w) { return !w.expired(); }));
}

WindowID SimWindows::addWindow(int32_t pid, Rect frame, AppHints hints) {
  // Hints count only for a pid's first window; later ones are ignored.
  if (std::none_of(apps.begin(), apps.end(), [pid](const App& a) { return a.app.pid == pid; }))
    apps.push_back(App{RunningApp{pid, std::move(hints), "window of " + std::to_string(pid)}, {}});
  Window w;
  w.id = nextID_++;
  w.pid = pid;
  w.frame = frame;
  stack.push_back(w);
  return w.id;
}

}  // namespace tavlio
