// The X11 desktop environment gives each service on the display it is aimed at, and null where
// the display does not answer, so that the host leaves that feature out instead of failing.
#include "platform/linux/desktop/x11_desktop_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "base/asio_queue.h"
#include "base/sim_scheduler.h"

namespace tavlio {
namespace {

class X11DesktopEnvironmentTest : public testing::Test {
 protected:
  void SetUp() override {
    X11DesktopEnvironment::prepareProcess();
    char pattern[] = "/tmp/tavlio-desktop-env-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
    // The private files folder is emptied when it is made: never the user's own.
    if (const char* old = getenv("XDG_CACHE_HOME"))
      oldCache_ = old;
    setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (oldCache_)
      setenv("XDG_CACHE_HOME", oldCache_->c_str(), 1);
    else
      unsetenv("XDG_CACHE_HOME");
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  X11DesktopOptions options(std::string display) { return {dir_, dir_, std::move(display)}; }

  std::string dir_;
  std::optional<std::string> oldCache_;
};

TEST_F(X11DesktopEnvironmentTest, ADisplayThatDoesNotAnswerGivesNoDisplayServices) {
  X11DesktopEnvironment desktop(options(":9999"));
  EXPECT_FALSE(desktop.displays());
  EXPECT_FALSE(desktop.displayGeometry());
  EXPECT_FALSE(desktop.inputSink());
  EXPECT_FALSE(desktop.pasteboard());
  // What needs no display is still there.
  EXPECT_TRUE(desktop.defaultsStore());
  EXPECT_TRUE(desktop.keychain());
  FoldersChoice folders = desktop.folders();
  ASSERT_TRUE(folders.folders);
  EXPECT_EQ(folders.note, "");  // the private folder under the cache folder could be made
  // The disconnect shortcut says why it cannot be had.
  SimScheduler sched;
  auto shortcut = desktop.disconnectShortcut(sched.makeQueue("main"));
  ASSERT_TRUE(shortcut);
  auto taken = shortcut->start([] {});
  ASSERT_FALSE(taken.ok());
  EXPECT_NE(taken.error().find("no X display"), std::string::npos) << taken.error();
}

TEST_F(X11DesktopEnvironmentTest, EveryServiceOnTheDisplay) {
  const char* display = getenv("DISPLAY");
  if (!display || !*display)
    GTEST_SKIP() << "no X display in this environment";
  X11DesktopEnvironment desktop(options(display));
  auto displays = desktop.displays();
  ASSERT_TRUE(displays) << "DISPLAY is set but does not open";
  auto geometry = desktop.displayGeometry();
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->mainBounds(), displays->bounds(displays->mainDisplayID()));
  EXPECT_TRUE(desktop.inputSink());
  EXPECT_TRUE(desktop.pasteboard());
  EXPECT_TRUE(desktop.screenCapture());
  EXPECT_TRUE(desktop.localInputMonitor());
  EXPECT_TRUE(desktop.accessibility());
  EXPECT_TRUE(desktop.audioCapture());
  EXPECT_TRUE(desktop.imageEncoder());
  EXPECT_TRUE(desktop.videoEncoders(nullptr));
  EXPECT_TRUE(desktop.dnsSdAdvertiser());
  auto platform = desktop.hostPlatform();
  ASSERT_TRUE(platform);
  EXPECT_FALSE(platform->hostName().empty());
  // The first-run checks: the test display can be captured and takes XTEST input.
  auto permissions = desktop.permissions();
  ASSERT_TRUE(permissions);
  auto state = permissions->check();
  EXPECT_TRUE(state.screenCapture);
  EXPECT_TRUE(state.inputInjection);
  EXPECT_TRUE(desktop.loginItem()) << "HOME is set: the autostart folder is known";
  desktop.drain();
}

TEST_F(X11DesktopEnvironmentTest, StoresAreKeptInTheGivenFolder) {
  X11DesktopEnvironment desktop(options(":9999"));
  auto defaults = desktop.defaultsStore();
  ASSERT_TRUE(defaults) << defaults.error();
  (*defaults)->setString("k", "v");
  auto reopened = X11DesktopEnvironment(options(":9999")).defaultsStore();
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->getString("k"), "v");

  auto keychain = desktop.keychain();
  ASSERT_TRUE(keychain);
  uint8_t secret[] = {1, 2, 3};
  ASSERT_TRUE(keychain->add("service", "account", ByteView(secret, 3)));
  auto again = X11DesktopEnvironment(options(":9999")).keychain();
  auto read = again->find("service", "account");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, Bytes(secret, secret + 3));

  // A settings folder that is a file is an error, not a store.
  std::ofstream(dir_ + "/file") << "x";
  X11DesktopEnvironment broken({dir_ + "/file", dir_, ":9999"});
  EXPECT_FALSE(broken.defaultsStore());
}

TEST_F(X11DesktopEnvironmentTest, ListenersNeedTheServersAsioQueue) {
  X11DesktopEnvironment desktop(options(":9999"));
  SimScheduler sched;
  EXPECT_FALSE(desktop.listenerFactory(sched.makeQueue("kestrow.net")));
  auto net = std::make_shared<AsioQueue>("kestrow.net");
  EXPECT_TRUE(desktop.listenerFactory(net));
  net->stop();
}

}  // namespace
}  // namespace tavlio
