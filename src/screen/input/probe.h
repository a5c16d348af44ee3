// Probes: whether the element under a point is something to drag (a slider, a scroll bar, a
// window's title area) or something to scroll. Main queue only.
#pragma once

#include <string>

#include "platform/accessibility.h"
#include "platform/geometry.h"

namespace tavlio {

bool isDragRole(ElementRole role);
bool isWindowAreaRole(ElementRole role);

// "drag" or "scroll" for the element at `point` (global points).
std::string probeKind(Accessibility& accessibility, Point point);

}  // namespace tavlio
