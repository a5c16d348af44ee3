// XiSourceMarker: tells events the host posted through XTest from the local user's by the
// XInput2 source device: XTest devices carry the "XTEST Device" property. Not thread-safe: used
// on the monitor's reader thread with its own X connection.
#pragma once

#include <X11/Xlib.h>

#include <set>

namespace tavlio {

class XiSourceMarker {
 public:
  explicit XiSourceMarker(Display* display);
  // Re-reads the device list (call after an XI_HierarchyChanged event).
  void refresh();
  bool isSynthetic(int sourceDevice) const { return xtestDevices_.count(sourceDevice) > 0; }
  // Whether the device reports relative motion (a mouse) rather than absolute positions.
  bool isRelative(int sourceDevice) const { return relativeDevices_.count(sourceDevice) > 0; }

 private:
  Display* display_;
  std::set<int> xtestDevices_;
  std::set<int> relativeDevices_;
};

}  // namespace tavlio
