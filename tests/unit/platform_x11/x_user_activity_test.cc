// gtest before Xlib, whose None macro would break it.
#include <gtest/gtest.h>

#include "platform/linux/x11/x_user_activity.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <thread>

#include "private_x_server.h"

namespace tavlio {
namespace {

// The fixture talks to a private server over its own connection, d, while declareXUserActivity is
// handed only the server's name. What the tests read through info() is therefore server state, not
// something cached on a shared connection.
class XUserActivityTest : public testing::Test {
 protected:
  void SetUp() override {
    if (server.name().empty())
      GTEST_SKIP() << "no X display in this run";
    d = XOpenDisplay(server.name().c_str());
    ASSERT_TRUE(d);
    int event = 0, error = 0;
    // A skip here leaves d open; gtest still runs TearDown after a skipped SetUp, and that closes
    // it.
    if (!XScreenSaverQueryExtension(d, &event, &error))
      GTEST_SKIP() << "the X server has no screen-saver extension";
  }
  void TearDown() override {
    // Null when SetUp skipped for want of a server, before anything was opened.
    if (d)
      XCloseDisplay(d);
  }
  XScreenSaverInfo info() {
    XScreenSaverInfo i{};
    XScreenSaverQueryInfo(d, DefaultRootWindow(d), &i);
    return i;
  }
  PrivateXServer server{320, 240};
  Display* d = nullptr;
};

TEST_F(XUserActivityTest, EndsTheScreenSaverAndStartsTheIdleTimeAgain) {
  // The 600 second timeout keeps the saver from starting by itself during the test, so the forced
  // activation below is what turns it on.
  XSetScreenSaver(d, 600, 0, DontPreferBlanking, AllowExposures);
  XForceScreenSaver(d, ScreenSaverActive);
  XSync(d, False);
  ASSERT_EQ(info().state, ScreenSaverOn);
  // Idle for a while (no input reaches this server).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The idle time is in milliseconds. Letting it reach 400 leaves room for the later reading to be
  // clearly smaller, even with some delay between the two.
  while (info().idle < 400 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  unsigned long idleBefore = info().idle;
  ASSERT_GE(idleBefore, 400u);

  ASSERT_TRUE(declareXUserActivity(server.name()));
  XScreenSaverInfo after = info();
  EXPECT_EQ(after.state, ScreenSaverOff);
  EXPECT_LT(after.idle, idleBefore);

  int event = 0, error = 0;
  if (DPMSQueryExtension(d, &event, &error) && DPMSCapable(d)) {
    // DPMS has to be enabled first: the server answers a forced level with BadMatch while it is
    // disabled.
    DPMSEnable(d);
    DPMSForceLevel(d, DPMSModeOff);
    XSync(d, False);
    ASSERT_TRUE(declareXUserActivity(server.name()));
    // Starts at the value the test must not see, so only a real answer from the server can satisfy
    // the check for DPMSModeOn.
    CARD16 level = DPMSModeOff;
    BOOL enabled = False;
    ASSERT_TRUE(DPMSInfo(d, &level, &enabled));
    EXPECT_EQ(level, DPMSModeOn);  // a display put to sleep comes back on
  }
}

TEST(XUserActivity, NoDisplayIsReportedNotFatal) {
  EXPECT_FALSE(declareXUserActivity(":9999"));
}

}  // namespace
}  // namespace tavlio
