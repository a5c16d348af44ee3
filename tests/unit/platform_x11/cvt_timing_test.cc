/*
 * Checks cvtTiming in two ways: against reference modelines, where every field must match exactly,
 * and on phone-shaped and square sizes, where only the order of the timing fields and the
 * resulting refresh rate are checked.
 */
#include "platform/linux/x11/cvt_timing.h"

#include <gtest/gtest.h>

namespace tavlio {
namespace {

TEST(CvtTiming, MatchesPublishedModelines) {
  // The VESA CVT reference values (as the cvt utility prints them).
  struct Case {
    int w, h, rate;
    double clockMHz;
    int hss, hse, ht, vss, vse, vt;
  } cases[] = {
      {1920, 1080, 60, 173.00, 2048, 2248, 2576, 1083, 1088, 1120},
      {1280, 720, 60, 74.50, 1344, 1472, 1664, 723, 728, 748},
      {1024, 768, 60, 63.50, 1072, 1176, 1328, 771, 775, 798},
  };
  for (const Case& c : cases) {
    const ModeTiming t = cvtTiming(c.w, c.h, c.rate);
    EXPECT_DOUBLE_EQ(t.pixelClockHz, c.clockMHz * 1e6) << c.w;
    EXPECT_EQ(t.hSyncStart, c.hss) << c.w;
    EXPECT_EQ(t.hSyncEnd, c.hse) << c.w;
    EXPECT_EQ(t.hTotal, c.ht) << c.w;
    EXPECT_EQ(t.vSyncStart, c.vss) << c.w;
    EXPECT_EQ(t.vSyncEnd, c.vse) << c.w;
    EXPECT_EQ(t.vTotal, c.vt) << c.w;
  }
}

TEST(CvtTiming, PhoneShapedModesAreUsable) {
  // These sizes have no reference values here, so each scan line must run visible part, sync
  // start, sync end, total, in that order.
  for (auto [w, h, r] : {std::tuple{390, 844, 60}, std::tuple{944, 2048, 120},
                         std::tuple{320, 320, 60}, std::tuple{1536, 1536, 120}}) {
    const ModeTiming t = cvtTiming(w, h, r);
    EXPECT_EQ(t.width, w);
    EXPECT_EQ(t.height, h);
    EXPECT_GT(t.pixelClockHz, 0);
    EXPECT_LT(t.width, t.hSyncStart);
    EXPECT_LT(t.hSyncStart, t.hSyncEnd);
    EXPECT_LE(t.hSyncEnd, t.hTotal);
    EXPECT_LT(t.height, t.vSyncStart);
    EXPECT_LT(t.vSyncEnd, t.vTotal);
    // The tolerance is 2 % of the requested rate, 1.2 Hz at 60 and 2.4 Hz at 120, so the rate need
    // not be hit exactly.
    EXPECT_NEAR(t.refreshRate(), r, r * 0.02) << w << "x" << h;
  }
}

}  // namespace
}  // namespace tavlio
