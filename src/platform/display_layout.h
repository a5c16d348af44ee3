// The arrangement of the displays: which one is the main (primary) display, and where each one
// is. Changing it is one operation, so the desktop never shows a half-moved layout.
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/geometry.h"

namespace tavlio {

struct DisplayLayout {
  uint32_t mainDisplayID = 0;
  std::vector<std::pair<uint32_t, Point>> origins;  // every active display
  bool operator==(const DisplayLayout&) const = default;
};

class DisplayLayoutControl {
 public:
  virtual ~DisplayLayoutControl() = default;
  // The current layout; nullopt when it cannot be read.
  virtual std::optional<DisplayLayout> current() = 0;
  // Makes `layout.mainDisplayID` the main display and moves every listed display, at once.
  // False when the desktop refused any of it. Origins may be negative; a desktop whose
  // coordinates cannot be (X11) moves the displays left of the origin past the right end of the
  // others, and those above it below them, keeping their order.
  virtual bool apply(const DisplayLayout& layout) = 0;
  // Keeps `layout` where a later run finds it, so that a layout changed by a run that ended
  // without restoring it is put back when the next one starts. Forgotten by forgetSaved().
  virtual void keepSaved(const DisplayLayout& layout) = 0;
  virtual void forgetSaved() = 0;
};

}  // namespace tavlio
