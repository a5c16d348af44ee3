/*
 * Drives the display manager against simulated displays and a simulated clock. A request creates
 * the virtual display or reuses the existing one, applies settings, then lists the modes until the
 * wanted one turns up and can be switched to. The answer comes through a callback, so each test
 * looks at whether it has arrived as well as at what it holds. Failures and late modes are
 * switched on in the simulated displays before the request.
 */
#include "screen/virtual_display_manager.h"

#include <gtest/gtest.h>

#include "base/sim_scheduler.h"
#include "platform/sim/screen/sim_displays.h"

namespace tavlio {
namespace {

class VirtualDisplayTest : public testing::Test {
 protected:
  // The outer optional is empty while the callback has not run; the inner one is empty when it ran
  // without a display. So `ASSERT_TRUE(*ensure(...))` checks that there is an id, and not that the
  // id is nonzero.
  std::optional<std::optional<uint32_t>> ensure(int w, int h, int r, bool run = true) {
    // Clears the previous answer, which could otherwise pass for the answer to this request.
    result.reset();
    manager->ensureDisplay(w, h, r, [this](std::optional<uint32_t> id) { result = id; });
    if (run)
      sched.runUntilIdle();
    return result;
  }
  SimScheduler sched;
  std::shared_ptr<SimQueue> main = sched.makeQueue("main");
  std::shared_ptr<SimDisplays> displays = std::make_shared<SimDisplays>();
  std::shared_ptr<VirtualDisplayManager> manager =
      std::make_shared<VirtualDisplayManager>(displays, main);
  std::optional<std::optional<uint32_t>> result;
};

TEST_F(VirtualDisplayTest, CreatesHiDpiDisplayAndPicksTheFineMode) {
  displays->setScale(2);
  auto r = ensure(390, 844, 60);
  ASSERT_TRUE(r && *r);
  const auto* v = displays->virtualDisplay();
  ASSERT_TRUE(v);
  EXPECT_EQ(**r, v->id);
  EXPECT_EQ(v->descriptor.name, "Tavlio");
  EXPECT_EQ(v->descriptor.maxPixelsWide, 6144);
  EXPECT_EQ(v->descriptor.vendorID, 7391u);
  EXPECT_EQ(v->descriptor.productID, 9302u);
  ASSERT_EQ(v->settings.size(), 1u);
  const auto& modes = v->settings[0].modes;
  ASSERT_EQ(modes.size(), 2u);
  // At scale 2 the 390x844 request gives a 780x1688 mode first and a plain 390x844 one second; the
  // mode chosen below is 390 wide but 780 pixels wide.
  EXPECT_EQ(modes[0].pixelWidth, 780);
  EXPECT_EQ(modes[0].pixelHeight, 1688);
  EXPECT_EQ(modes[1].pixelWidth, 390);
  EXPECT_EQ(modes[1].pixelHeight, 844);
  EXPECT_EQ(modes[0].refreshRate, 60);
  ASSERT_TRUE(v->mode);
  EXPECT_EQ(v->mode->width, 390);
  EXPECT_EQ(v->mode->height, 844);
  EXPECT_EQ(v->mode->pixelWidth, 780);
}

TEST_F(VirtualDisplayTest, ResizeKeepsTheDisplay) {
  auto first = ensure(390, 844, 60);
  auto second = ensure(944, 2048, 120);
  ASSERT_TRUE(first && *first && second && *second);
  EXPECT_EQ(**first, **second);
  EXPECT_EQ(displays->virtualDisplaysCreated(), 1);
  // One settings entry per request, both on the same display.
  EXPECT_EQ(displays->virtualDisplay()->settings.size(), 2u);
  EXPECT_EQ(displays->virtualDisplay()->mode->width, 944);
}

TEST_F(VirtualDisplayTest, Failures) {
  displays->failCreate(true);
  auto r = ensure(390, 844, 60);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);

  displays->failCreate(false);
  displays->failSettings(true);
  r = ensure(390, 844, 60);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_FALSE(displays->virtualDisplay());  // the new display is dropped
  EXPECT_FALSE(manager->hasDisplay());

  displays->failSettings(false);
  ASSERT_TRUE(*ensure(390, 844, 60));
  displays->failSettings(true);
  r = ensure(500, 900, 60);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(displays->virtualDisplay());  // the existing display stays
}

TEST_F(VirtualDisplayTest, WaitsForTheModeToAppear) {
  displays->modeAppearsAtListing(5);
  EXPECT_FALSE(ensure(390, 844, 60));
  // The first listing happens at once and the next ones 0.05 s apart, so three steps make four
  // listings and the fourth step brings the fifth.
  sched.advance(0.05 * 3);
  EXPECT_FALSE(result);
  sched.advance(0.05);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(displays->modeSwitches(), 1);
}

TEST_F(VirtualDisplayTest, GivesUpSilentlyAfterTwentyListings) {
  displays->modeAppearsAtListing(0);
  EXPECT_FALSE(ensure(390, 844, 60));
  // 1 + 18 = 19 listings so far; the step after this makes the twentieth, which ends the search.
  sched.advance(0.05 * 18);
  EXPECT_FALSE(result);
  sched.advance(0.05);
  ASSERT_TRUE(result && *result);  // the display is used in whatever mode it has
  EXPECT_EQ(displays->virtualDisplay()->listings, 20);
  EXPECT_EQ(displays->modeSwitches(), 0);
}

TEST_F(VirtualDisplayTest, ReleaseRemovesTheDisplay) {
  ASSERT_TRUE(*ensure(390, 844, 60));
  manager->release();
  EXPECT_FALSE(displays->virtualDisplay());
  EXPECT_FALSE(manager->hasDisplay());
  ASSERT_TRUE(*ensure(390, 844, 60));
  EXPECT_EQ(displays->virtualDisplaysCreated(), 2);
}

TEST_F(VirtualDisplayTest, ReleaseDuringModeSearchAnswersNothing) {
  displays->modeAppearsAtListing(0);
  EXPECT_FALSE(ensure(390, 844, 60));
  manager->release();
  sched.advance(1.0);
  // The callback does run, but with an empty id.
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
}

}  // namespace
}  // namespace tavlio
