// X connections that cannot end the process. Xlib exits when a connection breaks (the server
// went away, or the byte stream got out of step) and, by default, on any protocol error nobody
// traps. A connection opened here is instead marked broken, and every later call on it returns
// at once without effect; a protocol error outside an XErrorTrap is dropped. The owner checks
// xConnectionBroken() after its calls and opens a new connection.
// Thread-safe; a connection is still used from one thread at a time (or under XInitThreads).
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace tavlio {

// The display `name` (empty: $DISPLAY), guarded as above; null when it cannot be opened, also
// when its server goes away while it is being opened.
Display* openXConnection(const std::string& name);
// Closes a connection from openXConnection; a broken one is only forgotten (Xlib is not called
// on it again). Null does nothing.
void closeXConnection(Display* display);
// True once the connection has broken, or its server has hung up (checked without Xlib).
bool xConnectionBroken(Display* display);
// Whether `display` came from openXConnection and is still open (for the error handlers).
bool isGuardedXConnection(Display* display);

}  // namespace tavlio
