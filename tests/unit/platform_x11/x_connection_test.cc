#include <gtest/gtest.h>

#include "platform/linux/x11/x_connection.h"

#include <sys/socket.h>

#include <cstdlib>

#include "platform/linux/x11/x_error_trap.h"
#include "private_x_server.h"

namespace tavlio {
namespace {

class XConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    if (server.name().empty())
      GTEST_SKIP() << "no X display in this run";
  }
  PrivateXServer server{320, 240};
};

TEST_F(XConnectionTest, BrokenConnectionIsMarkedAndTheProcessGoesOn) {
  Display* d = openXConnection(server.name());
  ASSERT_TRUE(d);
  Display* other = openXConnection(server.name());
  ASSERT_TRUE(other);
  EXPECT_FALSE(xConnectionBroken(d));
  // The stream ends under Xlib's feet, as when the server drops the client.
  shutdown(ConnectionNumber(d), SHUT_RDWR);
  XSync(d, False);  // Xlib's default here prints "X connection ... broken" and exits
  EXPECT_TRUE(xConnectionBroken(d));
  // Later calls return at once; the other connection is untouched.
  XWindowAttributes attrs;
  EXPECT_FALSE(XGetWindowAttributes(d, DefaultRootWindow(d), &attrs));
  EXPECT_FALSE(xConnectionBroken(other));
  EXPECT_TRUE(XGetWindowAttributes(other, DefaultRootWindow(other), &attrs));
  closeXConnection(d);
  closeXConnection(other);
}

TEST_F(XConnectionTest, ProtocolErrorOutsideATrapIsDropped) {
  Display* d = openXConnection(server.name());
  ASSERT_TRUE(d);
  XErrorTrap::installHandler();
  XWindowAttributes attrs;
  // A window that does not exist: BadWindow, which Xlib's default handler would exit on.
  EXPECT_FALSE(XGetWindowAttributes(d, Window(0x7fffffe), &attrs));
  XSync(d, False);
  EXPECT_FALSE(xConnectionBroken(d));
  EXPECT_TRUE(XGetWindowAttributes(d, DefaultRootWindow(d), &attrs));
  closeXConnection(d);
}

}  // namespace
}  // namespace tavlio
