// SimDisplayGeometry: the display bounds of a SimDisplays, read through on every call (so a
// change of the simulated layout is seen at once). Single-threaded (test thread), like the
// displays it reads.
#pragma once

#include <memory>
#include <optional>

#include "platform/display_geometry.h"
#include "platform/sim/screen/sim_displays.h"

namespace tavlio {

class SimDisplayGeometry : public DisplayGeometry {
 public:
  explicit SimDisplayGeometry(std::shared_ptr<SimDisplays> displays)
      : displays_(std::move(displays)) {}

  std::optional<Rect> bounds(uint32_t displayID) override { return displays_->bounds(displayID); }
  std::optional<Rect> mainBounds() override {
    return displays_->bounds(displays_->mainDisplayID());
  }

 private:
  std::shared_ptr<SimDisplays> displays_;
};

}  // namespace tavlio
