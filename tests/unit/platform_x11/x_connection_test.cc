#include <gtest/gtest.h>

#include "platform/linux/x11/x_connection.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The server goes away while connections are being opened: one caught inside XOpenDisplay,
// before it could be guarded, must not end the process either. A child opens and closes
// connections in a loop (most of its time is spent inside XOpenDisplay) while the server is
// stopped; it ends well only when it comes through to see the display refuse it.
TEST(XConnectionOpening, ServerGoneWhileAConnectionOpensLeavesTheProcess) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    PrivateXServer server{64, 64};
    if (server.name().empty())
      GTEST_SKIP() << "no X display in this run";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // As the host runs: Xlib's locks are real, and a write to the gone server is an error.
      XInitThreads();
      signal(SIGPIPE, SIG_IGN);
      close(ready[0]);
      bool told = false;
      for (int refused = 0; refused < 3;) {
        Display* d = openXConnection(server.name());
        if (!d) {
          ++refused;
          continue;
        }
        refused = 0;
        if (!told) {
          told = write(ready[1], "r", 1) == 1;
          close(ready[1]);
        }
        XSync(d, False);
        closeXConnection(d);
      }
      _exit(0);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    server.stop();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the process ended with the server";
  }
}

}  // namespace
}  // namespace tavlio
