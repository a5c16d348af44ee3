/*
 * Sorts the input devices into two sets of ids: those that XTest posts through and those whose x
 * or y axis reports relative movement. Both sets are a snapshot, so refresh() has to run again
 * whenever the devices change.
 */
#include "platform/linux/xtest/xi_source_marker.h"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>

namespace tavlio {

XiSourceMarker::XiSourceMarker(Display* display) : display_(display) {
  refresh();
}

void XiSourceMarker::refresh() {
  xtestDevices_.clear();
  relativeDevices_.clear();
  // True means the atom is not created: None tells that no device can have the property, and the
  // lookups below are skipped.
  Atom xtest = XInternAtom(display_, "XTEST Device", True);
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
  if (!devices)
    return;
  for (int i = 0; i < count; ++i) {
    const XIDeviceInfo& d = devices[i];
    if (xtest != None) {
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* data = nullptr;
      if (XIGetProperty(display_, d.deviceid, xtest, 0, 1, False, AnyPropertyType, &type, &format,
                        &items, &after, &data) == Success &&
          data) {
        if (items > 0 && format == 8 && data[0])
          xtestDevices_.insert(d.deviceid);
        XFree(data);
      }
    }
    for (int c = 0; c < d.num_classes; ++c) {
      if (d.classes[c]->type != XIValuatorClass)
        continue;
      auto* v = reinterpret_cast<XIValuatorClassInfo*>(d.classes[c]);
      // Valuators 0 and 1 are x and y; a relative scroll axis with a higher number does not count.
      if (v->number <= 1 && v->mode == XIModeRelative)
        relativeDevices_.insert(d.deviceid);
    }
  }
  XIFreeDeviceInfo(devices);
}

}  // namespace tavlio
