#include "x_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <csetjmp>

#include <map>
#include <mutex>
#include <vector>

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
// Broken connections that were given up: never closed (see closeXConnection), and still
// referenced at exit (the list itself is never destroyed).
std::vector<Display*>& brokenAndKept() {
  static auto* kept = new std::vector<Display*>;
  return *kept;
}
XIOErrorHandler previousIOHandler = nullptr;

// Where this thread's XOpenDisplay goes back to when its server goes away during it. The
// connection is not guarded yet then (XOpenDisplay returns it only after its first requests),
// and Xlib reads a connection's exit handler before it calls the I/O error handler, so returning
// from the handler would end the process through the default exit handler. Only Xlib's own
// frames lie between the jump and its target.
thread_local std::jmp_buf* openingJump = nullptr;
thread_local Display* lostWhileOpening = nullptr;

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
  if (std::jmp_buf* back = openingJump) {
    openingJump = nullptr;
    lostWhileOpening = display;
    std::longjmp(*back, 1);
  }
  return previousIOHandler ? previousIOHandler(display) : 0;
}

// XOpenDisplay, or null when the server went away in the middle of it; that half-open
// connection is abandoned like a broken one (Xlib is never called on it again).
Display* openOrAbandon(const char* name) {
  std::jmp_buf back;
  if (setjmp(back) != 0) {
    std::lock_guard<std::mutex> lock(guardLock());
    brokenAndKept().push_back(lostWhileOpening);
    lostWhileOpening = nullptr;
    return nullptr;
  }
  openingJump = &back;
  Display* display = XOpenDisplay(name);
  openingJump = nullptr;
  return display;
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
  Display* display = openOrAbandon(name.empty() ? nullptr : name.c_str());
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
  // Xlib may wait forever on the lock of a connection that broke in another call (seen with
  // XInitThreads), so a broken one is never closed: it is kept for the life of the process, a
  // few kilobytes once per lost server.
  const bool broken = xConnectionBroken(display);
  if (!broken)
    XCloseDisplay(display);
  std::lock_guard<std::mutex> lock(guardLock());
  guarded().erase(display);
  if (broken)
    brokenAndKept().push_back(display);
}

// Whether the server has hung up on the connection's socket, seen without calling Xlib: a call
// on a connection that breaks inside it can wait forever under XInitThreads (libX11 1.8), so
// an idle connection whose server went away must be recognised before it is used again.
static bool socketHungUp(Display* display) {
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  if (::poll(&fd, 1, 0) <= 0)
    return false;
  if (fd.revents & (POLLHUP | POLLERR | POLLNVAL))
    return true;
  char byte;
  // Readable with nothing to read: the server closed it. (Pending events stay queued.)
  return (fd.revents & POLLIN) && ::recv(fd.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool xConnectionBroken(Display* display) {
  {
    std::lock_guard<std::mutex> lock(guardLock());
    auto it = guarded().find(display);
    if (it == guarded().end())
      return false;
    if (it->second)
      return true;
  }
  if (!socketHungUp(display))
    return false;
  markBroken(display);
  return true;
}

bool isGuardedXConnection(Display* display) {
  std::lock_guard<std::mutex> lock(guardLock());
  return guarded().count(display) > 0;
}

}  // namespace tavlio
