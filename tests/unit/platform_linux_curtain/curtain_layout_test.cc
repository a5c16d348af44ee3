// The curtain's layout: the label above the middle, the button row and the hint below it, all
// centred.
#include "platform/linux/curtain/curtain_layout.h"

#include <gtest/gtest.h>

namespace tavlio {
namespace {

TEST(CurtainLayout, LabelRowAndHintStackedAroundTheMiddle) {
  CurtainTextSizes text{{280, 20}, {130, 16}, {170, 16}, {190, 14}};
  CurtainLayout l = layoutCurtain({1000, 600}, text);
  EXPECT_EQ(l.label, (Rect{360, 266, 280, 20}));  // its centre 24 above the middle (300)
  double first = 130 + 2 * kCurtainButtonPaddingX, second = 170 + 2 * kCurtainButtonPaddingX;
  double row = first + kCurtainButtonSpacing + second;
  EXPECT_EQ(l.showPhoneScreen, (Rect{500 - row / 2, 302, first, kCurtainButtonHeight}));
  EXPECT_EQ(l.useHere.x, l.showPhoneScreen.maxX() + kCurtainButtonSpacing);
  EXPECT_EQ(l.useHere.maxX(), 500 + row / 2);
  EXPECT_EQ(l.useHere.y, l.showPhoneScreen.y);
  EXPECT_EQ(l.hint, (Rect{405, 302 + kCurtainButtonHeight + 10, 190, 14}));
}

}  // namespace
}  // namespace tavlio
