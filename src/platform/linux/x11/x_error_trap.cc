/*
 * Counts protocol errors per watched connection in one map shared by all traps. Errors arrive
 * asynchronously, so the constructor, ok() and the destructor each call XSync first: errors of
 * earlier requests are then handled before the count starts, is read or is dropped.
 */
#include "x_error_trap.h"

#include <map>
#include <mutex>

#include "x_connection.h"

namespace tavlio {

namespace {

std::mutex& trapLock() {
  static std::mutex m;
  return m;
}
std::map<Display*, int>& watched() {
  static std::map<Display*, int> m;
  return m;
}
XErrorHandler previousHandler = nullptr;

int recordError(Display* display, XErrorEvent* event) {
  {
    std::lock_guard<std::mutex> lock(trapLock());
    auto it = watched().find(display);
    if (it != watched().end()) {
      it->second += 1;
      return 0;
    }
  }
  // trapLock() is already released, so the guard's lock is not taken inside it.
  if (isGuardedXConnection(display))
    return 0;
  return previousHandler ? previousHandler(display, event) : 0;
}

}  // namespace

void XErrorTrap::installHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] { previousHandler = XSetErrorHandler(recordError); });
}

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  installHandler();
  XSync(display_, False);
  std::lock_guard<std::mutex> lock(trapLock());
  watched()[display_] = 0;
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  std::lock_guard<std::mutex> lock(trapLock());
  watched().erase(display_);
}

bool XErrorTrap::ok() {
  XSync(display_, False);
  std::lock_guard<std::mutex> lock(trapLock());
  int& errors = watched()[display_];
  const bool clean = errors == 0;
  // Counting starts again, so one ok() call reports a failure once.
  errors = 0;
  return clean;
}

}  // namespace tavlio
