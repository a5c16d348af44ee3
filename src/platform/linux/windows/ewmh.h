// Reading the EWMH and ICCCM properties of X windows. Used on the thread that owns `display`.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace tavlio {

struct EwmhAtoms {
  explicit EwmhAtoms(Display* display);
  Atom clientList, clientListStacking, activeWindow, supported, wmPid, windowType, typeNormal,
      state, stateHidden, stateSkipTaskbar, stateMaximizedVert, stateMaximizedHorz, frameExtents,
      moveResize, closeWindow, wmChangeState, wmState, wmProtocols, wmDeleteWindow,
      gtkApplicationID, wmIcon, wmName, utf8String;
};

// The 32-bit items of a property (of any type), empty when it is unset or unreadable.
std::vector<unsigned long> cardinals(Display* display, Window window, Atom property);
// A text property (UTF8_STRING or STRING) without its terminating NULs; nullopt when unset.
std::optional<std::string> text(Display* display, Window window, Atom property);
// Whether the window manager lists `atom` in _NET_SUPPORTED.
bool wmSupports(Display* display, const EwmhAtoms& atoms, Atom atom);
// A 32-bit client message about `window` to the root window, as EWMH requests are sent.
void sendRootMessage(Display* display,
                     Window window,
                     Atom type,
                     long l0,
                     long l1 = 0,
                     long l2 = 0,
                     long l3 = 0,
                     long l4 = 0);

}  // namespace tavlio
