// The display shaped to the phone on GNOME: a screen cast of a new virtual monitor, whose size
// is what its PipeWire consumer asks for. The compositor places the monitor beside the others
// and removes it when the cast stops (when this object goes). This object holds the cast and
// a consumer of its own for as long as the display should exist, and finds the monitor's
// connector in the display configuration, which gives the display identifier; the screen
// capture then records that monitor like any other.
// Main thread (the Displays contract); applySettings waits for the compositor.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "platform/displays.h"

namespace tavlio {

class MutterCastSession;
class PipeWireFrames;

class MutterVirtualDisplay : public VirtualDisplay {
 public:
  MutterVirtualDisplay();
  ~MutterVirtualDisplay() override;
  uint32_t displayID() const override { return id_; }
  // Makes the monitor in the first mode's pixel size (again, when it changes).
  bool applySettings(const VirtualDisplaySettings& settings) override;

 private:
  void stop();
  std::unique_ptr<PipeWireFrames> frames_;
  std::unique_ptr<MutterCastSession> session_;
  uint32_t id_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace tavlio
