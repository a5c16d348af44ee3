// DisplayGeometry: the bounds of the displays, for the input queues, which ask on every pointer
// event; a realisation answers without a round trip to the display server where it can (a cache
// its layout-change events invalidate). Thread-safe.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/geometry.h"

namespace tavlio {

class DisplayGeometry {
 public:
  virtual ~DisplayGeometry() = default;
  // Null when no display has that ID (now).
  virtual std::optional<Rect> bounds(uint32_t displayID) = 0;
  virtual std::optional<Rect> mainBounds() = 0;
};

}  // namespace tavlio
