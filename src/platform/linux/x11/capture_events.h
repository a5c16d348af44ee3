// The capture stream's event connection: XDamage on the root window, XFixes cursor-shape
// notifications, XInput2 raw pointer motion and RandR layout changes, on an X connection of its
// own. Grabs are never made on it, and the connection that grabs selects no events: an X server
// that removes a software cursor for a GetImage reports that as damage, and such an event
// written in the middle of the image reply puts the connection out of step for good.
// Used on one queue (the capture queue); the connection's fd tells when to drain().
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "platform/geometry.h"

namespace tavlio {

class CaptureEvents {
 public:
  // Nothing when the display cannot be opened.
  static std::unique_ptr<CaptureEvents> open(const std::string& displayName);
  ~CaptureEvents();
  CaptureEvents(const CaptureEvents&) = delete;
  CaptureEvents& operator=(const CaptureEvents&) = delete;

  struct Changes {
    bool damaged = false;  // something was drawn inside the watched rectangle
    bool pointer = false;  // the pointer moved or changed its picture (anywhere)
    bool layout = false;   // the RandR layout changed
  };
  // Reads the events that have arrived, without a round trip, and clears the damage seen.
  Changes drain(const Rect& watched);
  // Events already read into Xlib's queue (by a reply) that drain() has not seen: the fd
  // will not wake for them.
  bool queued();
  // Without XDamage every interval must be taken as changed.
  bool hasDamage() const { return damage_ != 0; }
  bool broken() const;
  int fd() const { return ConnectionNumber(display_); }
  Display* display() { return display_; }

 private:
  explicit CaptureEvents(Display* display) : display_(display) {}
  Display* display_;
  unsigned long damage_ = 0;
  int damageEvent_ = 0;
  int fixesEvent_ = 0;
  int randrEvent_ = 0;
  int xiOpcode_ = -1;
};

}  // namespace tavlio
