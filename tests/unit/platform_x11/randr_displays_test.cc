#include <gtest/gtest.h>

#include "platform/linux/x11/randr_displays.h"

#include <algorithm>
#include <cstdlib>

#include "private_x_server.h"

namespace tavlio {
namespace {

TEST(RandrDisplays, DescribesTheScreen) {
  PrivateXServer server(1280, 800);
  if (server.name().empty())
    GTEST_SKIP() << "no X display in this run";
  auto displays = RandrDisplays::open(server.name());
  ASSERT_TRUE(displays);
  const uint32_t main = displays->mainDisplayID();
  auto active = displays->activeDisplays();
  ASSERT_FALSE(active.empty());
  EXPECT_NE(std::find(active.begin(), active.end(), main), active.end());
  EXPECT_EQ(displays->backingScale(), 1);
  if (server.name() != std::getenv("DISPLAY")) {  // our own Xvfb: its size is known
    EXPECT_EQ(displays->bounds(main), (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(displays->currentModePixelWidth(main), 1280);
  }
  EXPECT_FALSE(displays->bounds(0xdeadbeef));
  EXPECT_FALSE(displays->currentModePixelWidth(0xdeadbeef));
}

// Runs where the server has a free output: the dummy-driver desktop (set
// TAVLIO_DUMMY_DISPLAY to it). Xvfb has none, and then nothing is made.
TEST(RandrDisplays, ShapedDisplayLifecycle) {
  const char* dummy = std::getenv("TAVLIO_DUMMY_DISPLAY");
  PrivateXServer server(1280, 800);
  const std::string name = dummy && *dummy ? dummy : server.name();
  if (name.empty())
    GTEST_SKIP() << "no X display in this run";
  auto displays = RandrDisplays::open(name);
  ASSERT_TRUE(displays);
  auto shaped = displays->createVirtualDisplay({});
  if (!shaped) {
    if (!dummy)
      SUCCEED() << "no free output on " << name;
    else
      ADD_FAILURE() << "the dummy desktop " << name << " offered no free output";
    return;
  }
  const auto before = displays->activeDisplays();
  double right = 0;
  for (uint32_t id : before)
    right = std::max(right, displays->bounds(id)->maxX());

  ASSERT_TRUE(shaped->applySettings({true, {{390, 844, 60}, {390, 844, 60}}}));
  const uint32_t id = shaped->displayID();
  EXPECT_EQ(displays->bounds(id), (Rect{right, 0, 390, 844}));
  auto modes = displays->modes(id);
  auto wanted = std::find_if(modes.begin(), modes.end(), [](const DisplayMode& m) {
    return m.width == 390 && m.height == 844 && m.pixelWidth == 390;
  });
  ASSERT_NE(wanted, modes.end());
  EXPECT_NEAR(wanted->refreshRate, 60, 1.5);
  EXPECT_TRUE(displays->setMode(id, *wanted));

  // Resizing keeps the output and its place.
  ASSERT_TRUE(shaped->applySettings({true, {{944, 2048, 120}}}));
  EXPECT_EQ(displays->bounds(id), (Rect{right, 0, 944, 2048}));
  EXPECT_EQ(displays->currentModePixelWidth(id), 944);

  shaped.reset();
  EXPECT_FALSE(displays->bounds(id));
  EXPECT_EQ(displays->activeDisplays(), before);

  // A used output can be had again, as often as sessions come and go.
  for (int i = 0; i < 20; ++i) {
    auto again = displays->createVirtualDisplay({});
    ASSERT_TRUE(again) << i;
    ASSERT_TRUE(again->applySettings({true, {{320, 320, 60}}})) << i;
  }
  EXPECT_EQ(displays->activeDisplays(), before);
}

}  // namespace
}  // namespace tavlio
