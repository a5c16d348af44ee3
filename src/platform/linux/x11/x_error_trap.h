// Xlib reports protocol errors through one process-wide handler whose default ends the process.
// XErrorTrap installs, once, a handler that records errors of the connections it watches, drops
// those of guarded connections (x_connection.h) outside a trap, and passes all others to the
// handler that was there before.
// Thread-safe; a connection is watched by at most one trap at a time.
#pragma once

#include <X11/Xlib.h>

namespace tavlio {

class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  // Installs the process-wide handler (once; also done by the first trap).
  static void installHandler();
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  // Waits for the server to process every request so far; true if none of them failed since
  // the trap was made or last checked.
  bool ok();

 private:
  Display* display_;
};

}  // namespace tavlio
