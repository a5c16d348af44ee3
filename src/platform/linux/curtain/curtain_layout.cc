/*
 * Stacks the four pieces from top to bottom, each placed relative to the one above, so moving the
 * label moves the rest.
 */
#include "platform/linux/curtain/curtain_layout.h"

namespace tavlio {

CurtainLayout layoutCurtain(Size size, const CurtainTextSizes& text) {
  CurtainLayout out;
  double cx = size.width / 2, cy = size.height / 2;
  out.label = {cx - text.label.width / 2, cy - 24 - text.label.height / 2, text.label.width,
               text.label.height};
  double first = text.showPhoneScreen.width + 2 * kCurtainButtonPaddingX;
  double second = text.useHere.width + 2 * kCurtainButtonPaddingX;
  // Texts 100 and 60 wide give 136 + 12 + 96 = 244; on a curtain 1000 wide the row starts at 378.
  double rowWidth = first + kCurtainButtonSpacing + second;
  double rowTop = out.label.maxY() + 16;
  out.showPhoneScreen = {cx - rowWidth / 2, rowTop, first, kCurtainButtonHeight};
  out.useHere = {out.showPhoneScreen.maxX() + kCurtainButtonSpacing, rowTop, second,
                 kCurtainButtonHeight};
  out.hint = {cx - text.hint.width / 2, rowTop + kCurtainButtonHeight + 10, text.hint.width,
              text.hint.height};
  return out;
}

}  // namespace tavlio
