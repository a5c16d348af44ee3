// Finding the front window's close and minimize controls and its tabs' close buttons, as the
// phone is told of them: pure functions over an accessibility tree, run on the tracker's queue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/geometry.h"
#include "protocol/records.h"

namespace tavlio {

// The limits of one scan.
inline constexpr int kControlScanBudget = 500;  // elements visited
inline constexpr int kControlScanMaxDepth = 8;  // levels below the window
inline constexpr double kTabBandHeight = 140;   // points below the window's top edge
inline constexpr double kTabCloseMaxSide = 32;  // a tab's close button is at most 32 x 32
inline constexpr size_t kMaxControlCandidates = 40;

struct ControlScan {
  std::vector<WindowControl> controls;                       // ids 0, 1, 2 ...
  std::vector<std::shared_ptr<AccessibleElement>> elements;  // the pressable element, by id
};

// Whether a button's lowercased label names a tab's close button.
bool isTabCloseLabel(const std::string& label);

// A fraction of the display rounded to four decimal places, halves away from zero.
double roundControlFraction(double value);

// The frame of an element; nullopt when either part is unreadable or not positive.
std::optional<Rect> elementFrame(AccessibleElement& element);

// The controls of `window` (of the application behind `apps`) that lie on `display`. An
// unreadable window frame, or one off the display, gives no controls.
ControlScan scanWindowControls(AccessibleApps& apps, AccessibleElement& window, Rect display);

}  // namespace tavlio
