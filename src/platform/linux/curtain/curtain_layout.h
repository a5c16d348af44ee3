// Where a curtain's texts and buttons go: the label centred 24 points above the middle, 16
// points below it a row of the two buttons 12 apart, 10 points below the row the shortcut hint,
// each centred horizontally. Pure; the text sizes come from whoever draws them.
#pragma once

#include "platform/geometry.h"

namespace tavlio {

struct CurtainTextSizes {
  Size label, showPhoneScreen, useHere, hint;  // the texts' ink-free layout sizes
};

struct CurtainLayout {
  Rect label;
  Rect showPhoneScreen;  // the first button, also Return
  Rect useHere;
  Rect hint;
};

inline constexpr double kCurtainButtonPaddingX = 18;
inline constexpr double kCurtainButtonHeight = 32;
inline constexpr double kCurtainButtonSpacing = 12;

// The layout on a curtain of `size` (its own coordinates, origin at its top-left).
CurtainLayout layoutCurtain(Size size, const CurtainTextSizes& text);

}  // namespace tavlio
