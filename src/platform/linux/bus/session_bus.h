// The session bus this process uses, settled once at start-up. With DBUS_SESSION_BUS_ADDRESS
// unset, the D-Bus libraries the host links (libdbus, GDBus, and libatspi through them) start a
// bus of their own through dbus-launch ("autolaunch"), and the bus then starts the accessibility
// bus on demand: daemons that outlive the host. So the host never leaves the variable unset.
#pragma once

#include <string>

namespace tavlio {

struct SessionBusChoice {
  bool usable = false;
  std::string address;  // the one in use, when usable
  std::string reason;   // why there is none, when not
};

// Call before other threads start (it may set DBUS_SESSION_BUS_ADDRESS). Keeps an address that
// answers; with none set, takes this user's bus at $XDG_RUNTIME_DIR/bus when one answers there
// (and sets the variable to it); otherwise sets the variable to "disabled:", which every library
// here takes for "no bus": nothing is autolaunched, and what needs a session bus goes without.
SessionBusChoice settleSessionBus();

// Whether DBUS_SESSION_BUS_ADDRESS names a bus to use: set, not empty, and neither "disabled:"
// nor an autolaunch address. What needs the session bus checks this first and never connects
// otherwise.
bool sessionBusConfigured();

}  // namespace tavlio
