/*
 * Checks how a hand-built MutterState becomes the list of shown displays, with no compositor
 * involved. A display is listed when a logical monitor names its connector and the monitor behind
 * that connector has a current mode; position and scale come from the logical monitor, the size
 * from the current mode. The last two tests cover the display identifier derived from the
 * connector and the detection of a Wayland session.
 */
#include "platform/linux/wayland/mutter_layout.h"

#include <gtest/gtest.h>

namespace tavlio {
namespace {

// The 800x600 mode is never current, so passing false leaves the monitor with no current mode at
// all. The size asked for is always at index 1 of the modes.
MutterMonitor monitor(const std::string& connector, int width, int height, bool current = true) {
  MutterMonitor m;
  m.connector = connector;
  m.modes.push_back({"small", 800, 600, 60, false});
  m.modes.push_back({"big", width, height, 60, current});
  return m;
}

TEST(MutterLayout, ShownDisplaysPutThePrimaryFirstAtTheOrigin) {
  MutterState state;
  state.monitors = {monitor("Meta-0", 1280, 720), monitor("Meta-1", 390, 844)};
  // The primary one is second in the list and not at 0,0 in the compositor's layout.
  state.logical = {{0, 0, 1, false, {"Meta-0"}}, {1280, 100, 1, true, {"Meta-1"}}};
  auto shown = shownDisplays(state);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].connector, "Meta-1");
  EXPECT_TRUE(shown[0].primary);
  EXPECT_EQ(shown[0].bounds, (Rect{0, 0, 390, 844}));
  EXPECT_EQ(shown[1].connector, "Meta-0");
  // All positions are shifted by the primary's, which moves 1280,100 to the origin and therefore
  // 0,0 to -1280,-100. Negative coordinates are normal for displays left of or above the primary.
  EXPECT_EQ(shown[1].bounds, (Rect{-1280, -100, 1280, 720}));
  EXPECT_EQ(shown[1].pixelWidth, 1280);
  ASSERT_EQ(shown[1].modes.size(), 2u);
  EXPECT_EQ(shown[1].modes[0].pixelWidth, 800);
}

// In the logical layout sizes are pixels divided by the scale and rounded to whole points: 2560 /
// 1.5 = 1706.7 gives 1707, and 1440 / 1.5 gives 960. In the other layout the bounds stay in pixels
// even at scale 2.
TEST(MutterLayout, ScaleDividesSizesOnlyInTheLogicalLayout) {
  struct Case {
    bool logicalLayout;
    double scale;
    Rect bounds;
    int modeWidth;  // points of the current mode
  } cases[] = {
      {false, 2, {0, 0, 2560, 1440}, 2560},
      {true, 2, {0, 0, 1280, 720}, 1280},
      {true, 1.5, {0, 0, 1707, 960}, 1707},
  };
  for (const Case& c : cases) {
    MutterState state;
    state.logicalLayout = c.logicalLayout;
    state.monitors = {monitor("eDP-1", 2560, 1440)};
    state.logical = {{0, 0, c.scale, true, {"eDP-1"}}};
    auto shown = shownDisplays(state);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].bounds, c.bounds) << c.logicalLayout << " " << c.scale;
    // The pixel width and the reported scale do not depend on the kind of layout; only the bounds
    // and the mode's width in points do.
    EXPECT_EQ(shown[0].pixelWidth, 2560);
    EXPECT_EQ(shown[0].scale, c.scale);
    EXPECT_EQ(shown[0].modes[1].width, c.modeWidth);
  }
}

// Meta-0 shares its logical monitor with HDMI-1, so leaving out one connector must not drop the
// others listed beside it.
TEST(MutterLayout, MonitorsThatShowNothingAreLeftOut) {
  MutterState state;
  state.monitors = {monitor("HDMI-1", 1920, 1080, /*current=*/false), monitor("DP-2", 1920, 1080),
                    monitor("Meta-0", 1280, 720)};
  // HDMI-1 has no current mode, DP-2 is in no logical monitor, "gone" is no monitor.
  state.logical = {{0, 0, 1, true, {"Meta-0", "HDMI-1"}}, {1280, 0, 1, false, {"gone"}}};
  auto shown = shownDisplays(state);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].connector, "Meta-0");
}

TEST(MutterLayout, DisplayIdentifiersFollowTheConnector) {
  // The second string is put together at run time, which shows that the identifier depends on the
  // characters and not on where they are stored.
  EXPECT_EQ(displayIdForConnector("Meta-0"), displayIdForConnector(std::string("Meta-") + "0"));
  EXPECT_NE(displayIdForConnector("Meta-0"), displayIdForConnector("Meta-1"));
  EXPECT_NE(displayIdForConnector(""), 0u);
  MutterState state;
  state.monitors = {monitor("Meta-0", 1280, 720)};
  state.logical = {{0, 0, 1, true, {"Meta-0"}}};
  EXPECT_EQ(shownDisplays(state)[0].id, displayIdForConnector("Meta-0"));
}

// Either sign is enough: a display name counts even when the session type says x11, and the type
// "wayland" counts without a display name. A null pointer stands for an unset variable.
TEST(MutterLayout, WaylandSessionFromTheEnvironment) {
  struct Case {
    const char* waylandDisplay;
    const char* sessionType;
    bool wayland;
  } cases[] = {
      {"wayland-0", nullptr, true}, {nullptr, "wayland", true}, {"", "wayland", true},
      {"wayland-0", "x11", true},   {nullptr, "x11", false},    {"", "", false},
      {nullptr, nullptr, false},    {nullptr, "tty", false},
  };
  // The message replaces null pointers because streaming a null char pointer is undefined.
  for (const Case& c : cases)
    EXPECT_EQ(isWaylandSession(c.waylandDisplay, c.sessionType), c.wayland)
        << (c.waylandDisplay ? c.waylandDisplay : "(unset)") << " "
        << (c.sessionType ? c.sessionType : "(unset)");
}

}  // namespace
}  // namespace tavlio
