#include "x_connection.h"

#include <map>
#include <mutex>

#include "x_error_trap.h"

namespace tavlio {

namespace {

std::mutex& guardLock() {
  static std::mutex m;
  return m;
}
// Guarded connections and whether each has broken.
std::map<Display*, bool>& guarded() {
  static std::map<Display*, bool> m;
  return m;
}
// Held across opening and closing, so a closed connection's address reused by a new one is
// never forgotten by the close.
std::mutex& openCloseLock() {
  static std::mutex m;
  return m;
}
XIOErrorHandler previousIOHandler = nullptr;

void markBroken(Display* display) {
  std::lock_guard<std::mutex> lock(guardLock());
  auto it = guarded().find(display);
  if (it != guarded().end())
    it->second = true;
}

// Called first when any connection breaks. The default prints and exits, so for a guarded
// connection it must return; the connection's exit handler (below) then returns too, and Xlib
// leaves the connection dead.
int onIOError(Display* display) {
  if (isGuardedXConnection(display)) {
    markBroken(display);
    return 0;
  }
  return previousIOHandler ? previousIOHandler(display) : 0;
}

void onIOErrorExit(Display* display, void*) {
  markBroken(display);
}

}  // namespace

Display* openXConnection(const std::string& name) {
  static std::once_flag installed;
  std::call_once(installed, [] { previousIOHandler = XSetIOErrorHandler(onIOError); });
  XErrorTrap::installHandler();
  std::lock_guard<std::mutex> openClose(openCloseLock());
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display)
    return nullptr;
  {
    std::lock_guard<std::mutex> lock(guardLock());
    guarded()[display] = false;
  }
  XSetIOErrorExitHandler(display, onIOErrorExit, nullptr);
  return display;
}

void closeXConnection(Display* display) {
  if (!display)
    return;
  std::lock_guard<std::mutex> openClose(openCloseLock());
  XCloseDisplay(display);
  std::lock_guard<std::mutex> lock(guardLock());
  guarded().erase(display);
}

bool xConnectionBroken(Display* display) {
  std::lock_guard<std::mutex> lock(guardLock());
  auto it = guarded().find(display);
  return it != guarded().end() && it->second;
}

bool isGuardedXConnection(Display* display) {
  std::lock_guard<std::mutex> lock(guardLock());
  return guarded().count(display) > 0;
}

}  // namespace tavlio
