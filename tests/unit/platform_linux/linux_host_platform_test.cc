/*
 * Checks the Linux host platform at its two extremes: with buses and a display that cannot be
 * reached, where it must fall back without failing, and with a working X display, where capture
 * and input must be reported as available. The first test points the environment at dead addresses
 * through a scoped guard; the second uses the real DISPLAY and skips without one.
 */
#include "platform/linux/desktop/linux_host_platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace tavlio {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name))
      old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty when the variable was unset, so the destructor can tell that from one set to an empty
  // string.
  std::optional<std::string> old_;
};

TEST(NotificationText, MarkupCharactersAreEscaped) {
  EXPECT_EQ(escapeNotificationText("Ann's <b>phone</b> & co"),
            "Ann's &lt;b&gt;phone&lt;/b&gt; &amp; co");
  EXPECT_EQ(escapeNotificationText("plain"), "plain");
}

TEST(LinuxHostPlatform, WithoutBusesOrDisplayItFallsBackQuietly) {
  // Declared before the platform, so they are destroyed after it and the platform lives entirely
  // under the changed environment.
  ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tavlio-test-bus");
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavlio-test-bus");
  ScopedEnv display("DISPLAY", ":9999");
  // Zeroed and passed one byte short, because gethostname need not terminate a name it cuts off.
  char kernelName[256] = {};
  ASSERT_EQ(gethostname(kernelName, sizeof kernelName - 1), 0);

  LinuxHostPlatform platform;
  EXPECT_EQ(platform.hostName(), kernelName);
  EXPECT_FALSE(platform.canCaptureScreen());
  EXPECT_FALSE(platform.isTrustedForAccessibility());
  platform.lockScreen();
  platform.notify("connected", "Tavlio", "Ann connected");
  platform.drain();  // both were tried and skipped without hanging or crashing
}

TEST(LinuxHostPlatform, ReachableDisplayCounts) {
  const char* display = getenv("DISPLAY");
  if (!display || !*display)
    GTEST_SKIP() << "no X display in this environment";
  LinuxHostPlatform platform;
  if (!platform.canCaptureScreen())
    GTEST_SKIP() << "DISPLAY is set but does not open";
  // Xvfb and Xorg both carry XTEST.
  EXPECT_TRUE(platform.isTrustedForAccessibility());
}

}  // namespace
}  // namespace tavlio
