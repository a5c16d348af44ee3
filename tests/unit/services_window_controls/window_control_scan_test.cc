// The scan of one window: which elements become controls, in which order, and the fractions
// the phone is given.
#include "services/window_controls/window_control_scan.h"

#include <gtest/gtest.h>

#include "platform/sim/input/sim_accessibility.h"

namespace tavlio {
namespace {

constexpr Rect kDisplay{0, 0, 1000, 800};

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_shared<SimElement>();
    window->roleValue = ElementRole::window;
    window->setFrame(Rect{100, 100, 600, 400});
    apps.apps[7] = {"Editor", window, nullptr, {}};
  }
  std::shared_ptr<SimElement> tabButton(std::shared_ptr<SimElement> parent,
                                        Rect frame,
                                        std::string label) {
    auto b = parent->addChild(ElementRole::button, frame);
    b->descriptionValue = std::move(label);
    return b;
  }
  ControlScan scan(Rect display = kDisplay) { return scanWindowControls(apps, *window, display); }

  SimAccessibleApps apps;
  std::shared_ptr<SimElement> window;
};

TEST(TabCloseLabel, MatchesTheTabCloseWordsOnly) {
  struct Case {
    const char* label;
    bool matches;
  } cases[] = {
      {"close tab", true},     {"close", true},   {"close tab 3", true}, {"close tabs", true},
      {"close window", false}, {"closed", false}, {"", false},           {"tab close", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isTabCloseLabel(c.label), c.matches) << c.label;
}

TEST(ControlFraction, RoundsToFourPlacesHalvesAwayFromZero) {
  struct Case {
    double value, rounded;
  } cases[] = {
      {1.0 / 20000, 0.0001},    // 0.5 ten-thousandths: up, not to even
      {5.0 / 20000, 0.0003},    // 2.5: up
      {-1.0 / 20000, -0.0001},  // away from zero below zero too
      {0.12344, 0.1234},       {0.3, 0.3}, {1.0 / 3, 0.3333},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(roundControlFraction(c.value), c.rounded) << c.value;
}

TEST_F(ScanTest, WindowButtonsComeFirstThenTabButtonsInTreeOrder) {
  auto close = std::make_shared<SimElement>();
  close->setFrame(Rect{670, 105, 20, 20});
  auto minimize = std::make_shared<SimElement>();
  minimize->setFrame(Rect{640, 105, 20, 20});
  apps.apps[7].buttons = {{WindowButton::minimize, minimize}, {WindowButton::close, close}};
  auto tabs = window->addChild(ElementRole::pageTab, Rect{100, 130, 600, 30});
  auto first = tabButton(tabs, Rect{200, 135, 16, 16}, "Close Tab");
  auto second = tabButton(tabs, Rect{400, 135, 16, 16}, "Close tab 2");

  ControlScan s = scan();
  ASSERT_EQ(s.controls.size(), 4u);
  std::vector<std::string> kinds;
  for (auto& c : s.controls)
    kinds.push_back(c.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"close", "minimize", "closeTab", "closeTab"}));
  for (size_t i = 0; i < s.controls.size(); ++i)
    EXPECT_EQ(s.controls[i].id, static_cast<int64_t>(i));
  EXPECT_EQ(s.elements[0].get(), close.get());
  EXPECT_EQ(s.elements[2].get(), first.get());
  EXPECT_EQ(s.elements[3].get(), second.get());
  EXPECT_EQ(s.controls[2], (WindowControl{2, "closeTab", 0.2, 0.1688, 0.016, 0.02}));
}

TEST_F(ScanTest, TheWindowsOwnCloseButtonIsNotATabButtonToo) {
  // A toolkit's own title-bar button is also a small button labelled "Close" in the tree.
  auto header = window->addChild(ElementRole::group, Rect{100, 100, 600, 30});
  auto close = tabButton(header, Rect{670, 105, 24, 24}, "");
  close->nameValue = "Close";
  apps.apps[7].buttons[WindowButton::close] = close;
  ControlScan s = scan();
  ASSERT_EQ(s.controls.size(), 1u);
  EXPECT_EQ(s.controls[0].kind, "close");
}

TEST_F(ScanTest, ALargeCloseButtonIsSearchedInsteadOfTaken) {
  auto wide = tabButton(window, Rect{200, 130, 40, 24}, "close");
  auto inner = tabButton(wide, Rect{210, 134, 16, 16}, "Close Tab");
  auto square = tabButton(window, Rect{300, 130, 32, 32}, "close");  // at the limit: taken
  ControlScan s = scan();
  ASSERT_EQ(s.elements.size(), 2u);
  EXPECT_EQ(s.elements[0].get(), inner.get());
  EXPECT_EQ(s.elements[1].get(), square.get());
}

TEST_F(ScanTest, TheNameStandsInForAMissingDescription) {
  auto named = window->addChild(ElementRole::button, Rect{200, 130, 16, 16});
  named->nameValue = "Close Tab";
  auto described = tabButton(window, Rect{300, 130, 16, 16}, "Reload");
  described->nameValue = "Close";  // the description wins when it has text
  ControlScan s = scan();
  ASSERT_EQ(s.elements.size(), 1u);
  EXPECT_EQ(s.elements[0].get(), named.get());
}

TEST_F(ScanTest, OnlyTheBandBelowTheTopEdgeAndEightLevelsAreSearched) {
  tabButton(window, Rect{200, 240, 16, 16}, "close tab");  // top at window top + 140: out
  auto inBand = tabButton(window, Rect{200, 239, 16, 16}, "close tab");
  // A child outside the band is not walked either.
  auto low = window->addChild(ElementRole::group, Rect{100, 300, 600, 100});
  tabButton(low, Rect{200, 130, 16, 16}, "close tab");
  // Nested groups: a button under the eighth nested group is reached, one under the ninth is
  // not.
  std::shared_ptr<SimElement> parent = window;
  std::shared_ptr<SimElement> reachable;
  for (int depth = 1; depth <= 9; ++depth) {
    if (depth == 9)
      reachable = tabButton(parent, Rect{500, 130, 16, 16}, "close tab");
    parent = parent->addChild(ElementRole::group, Rect{100, 110, 600, 50});
  }
  tabButton(parent, Rect{600, 130, 16, 16}, "close tab");  // under the ninth: too deep
  ControlScan s = scan();
  ASSERT_EQ(s.elements.size(), 2u);
  EXPECT_EQ(s.elements[0].get(), inBand.get());
  EXPECT_EQ(s.elements[1].get(), reachable.get());
}

TEST_F(ScanTest, FortyCandidatesAtMostThoseOnTheDisplayNumberedInOrder) {
  // The first five lie off the display; they still use up places among the forty.
  window->setFrame(Rect{-200, 100, 1200, 400});
  std::vector<std::shared_ptr<SimElement>> buttons;
  for (int i = 0; i < 45; ++i)
    buttons.push_back(tabButton(window, Rect{-100 + i * 20.0, 130, 16, 16}, "close tab"));
  ControlScan s = scan();
  // Buttons 0..4 start left of x = 0 (button 4 spans -20..-4): off the display.
  ASSERT_EQ(s.controls.size(), 35u);
  EXPECT_EQ(s.elements.front().get(), buttons[5].get());
  EXPECT_EQ(s.elements.back().get(), buttons[39].get());
  EXPECT_EQ(s.controls.back().id, 34);
}

TEST_F(ScanTest, TheBudgetBoundsTheWalk) {
  // 600 empty groups in a row, then a tab button: the walk gives up before it.
  for (int i = 0; i < 600; ++i)
    window->addChild(ElementRole::group, Rect{100, 110, 10, 10});
  auto groups = window->childList;
  tabButton(window, Rect{200, 130, 16, 16}, "close tab");
  EXPECT_TRUE(scan().controls.empty());
  int walked = 0;
  for (auto& g : groups)
    walked += g->childReads;
  EXPECT_EQ(walked, kControlScanBudget - 1);  // the window took one of the 500
}

TEST_F(ScanTest, AWindowOffTheDisplayOrWithoutAFrameHasNoControls) {
  tabButton(window, Rect{200, 130, 16, 16}, "close tab");
  EXPECT_EQ(scan().controls.size(), 1u);
  EXPECT_TRUE(scan(Rect{2000, 0, 400, 800}).controls.empty());
  window->sizeValue = Size{0, 400};
  EXPECT_TRUE(scan().controls.empty());
  window->setFrame(std::nullopt);
  EXPECT_TRUE(scan().controls.empty());
}

}  // namespace
}  // namespace tavlio
