/*
 * Subscribes to several kinds of X events on the root window and condenses them into three flags.
 * open() saves the event base or opcode of each extension the server has and carries on without
 * the others; drain() empties the queue, tells events apart by those numbers and then acknowledges
 * the damage.
 */
#include "capture_events.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include "x_connection.h"
#include "x_error_trap.h"

namespace tavlio {

std::unique_ptr<CaptureEvents> CaptureEvents::open(const std::string& displayName) {
  Display* d = openXConnection(displayName);
  if (!d)
    return nullptr;
  std::unique_ptr<CaptureEvents> e(new CaptureEvents(d));
  const Window root = DefaultRootWindow(d);
  XErrorTrap trap(d);
  int errorBase = 0;
  if (XDamageQueryExtension(d, &e->damageEvent_, &errorBase)) {
    e->damage_ = XDamageCreate(d, root, XDamageReportBoundingBox);
    if (!trap.ok())
      e->damage_ = 0;
  }
  if (XFixesQueryExtension(d, &e->fixesEvent_, &errorBase)) {
    XFixesSelectCursorInput(d, root, XFixesDisplayCursorNotifyMask);
    trap.ok();
  }
  if (XRRQueryExtension(d, &e->randrEvent_, &errorBase)) {
    XRRSelectInput(d, root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    trap.ok();
  }
  // XIQueryVersion takes the version asked for, 2.0, from major and minor; XInput2 expects this
  // announcement before events are selected.
  int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
  if (XQueryExtension(d, "XInputExtension", &opcode, &event, &error) &&
      XIQueryVersion(d, &major, &minor) == Success) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISetMask(bits, XI_RawMotion);
    XISelectEvents(d, root, &mask, 1);
    if (trap.ok())
      e->xiOpcode_ = opcode;
  }
  return e;
}

CaptureEvents::~CaptureEvents() {
  if (damage_ && !broken())
    XDamageDestroy(display_, damage_);
  closeXConnection(display_);
}

bool CaptureEvents::broken() const {
  return xConnectionBroken(display_);
}

bool CaptureEvents::queued() {
  // QueuedAlready only counts what Xlib holds in memory and does not read the socket.
  return XEventsQueued(display_, QueuedAlready) > 0;
}

CaptureEvents::Changes CaptureEvents::drain(const Rect& watched) {
  Changes c;
  bool anyDamage = false;
  while (XPending(display_)) {
    XEvent ev;
    XNextEvent(display_, &ev);
    if (damage_ && ev.type == damageEvent_ + XDamageNotify) {
      anyDamage = true;
      const XRectangle& a = reinterpret_cast<XDamageNotifyEvent*>(&ev)->area;
      // Touching edges do not count: with a watched area from x 0 to 100, damage starting at 100
      // lies outside.
      if (a.x < watched.maxX() && a.x + a.width > watched.x && a.y < watched.maxY() &&
          a.y + a.height > watched.y)
        c.damaged = true;
    } else if (ev.type == fixesEvent_ + XFixesCursorNotify) {
      c.pointer = true;
    } else if (ev.type == GenericEvent && ev.xcookie.extension == xiOpcode_) {
      c.pointer = true;  // raw motion; its data is not needed
    } else if (ev.type == randrEvent_ + RRScreenChangeNotify || ev.type == randrEvent_ + RRNotify) {
      // Xlib caches the screen's size and updates it only through this call.
      XRRUpdateConfiguration(&ev);
      c.layout = true;
    }
  }
  // The bounding box only grows until it is cleared: cleared at every read, the next drawing
  // anywhere reports again.
  if (anyDamage)
    XDamageSubtract(display_, damage_, None, None);
  // The subtract request has no reply, so without a flush it could stay in Xlib's buffer while the
  // caller waits on the descriptor.
  XFlush(display_);
  return c;
}

}  // namespace tavlio
