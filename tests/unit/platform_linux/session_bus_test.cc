/*
 * Checks how the process settles on a D-Bus session bus, by setting the address variable, calling
 * settleSessionBus() and reading back both its answer and the variable it leaves behind. The
 * fixture points XDG_RUNTIME_DIR at an empty private folder, so the user's own bus is not found
 * there. Where a live bus is needed, the test starts a dbus-daemon of its own, which is stopped
 * before the folder is deleted.
 */
#include "platform/linux/bus/session_bus.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace tavlio {
namespace {

// Keeps the two variables the choice reads and writes, and puts them back afterwards.
class SessionBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      const char* v = std::getenv(name);
      // nullopt records an unset variable, which TearDown unsets again instead of setting it to an
      // empty string.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    char pattern[] = "/tmp/tavlio-bus-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    // The check matters: kill with pid -1 would signal every process this user may signal. The
    // wait reaps the daemon so that no zombie is left.
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    for (const auto& [name, value] : saved_)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    std::system(("rm -rf '" + runtime_ + "'").c_str());
  }

  static std::string address() {
    const char* v = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return v ? v : "(unset)";
  }

  // A bus of the test's own listening at `path`; false where none can be started.
  bool startBus(const std::string& path) {
    daemon_ = ::fork();
    // The child becomes the daemon, and --nofork keeps it under the pid held in daemon_. If exec
    // fails, _exit ends the child without running the test program's exit handlers.
    if (daemon_ == 0) {
      std::string listen = "--address=unix:path=" + path;
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", listen.c_str(), nullptr);
      ::_exit(127);
    }
    // Waits for the socket file to appear, at most 400 times 10 ms, about 4 seconds.
    for (int i = 0; i < 400; ++i) {
      struct stat st;
      if (::stat(path.c_str(), &st) == 0)
        return true;
      int status = 0;
      // With WNOHANG this returns the pid only once the child has ended, for instance with 127
      // when there is no dbus-daemon. It is then already reaped, so daemon_ is reset to keep
      // TearDown from signalling that pid.
      if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
        daemon_ = -1;
        return false;
      }
      ::usleep(10'000);
    }
    return false;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::string runtime_;
  pid_t daemon_ = -1;
};

// Every way of having no usable bus ends with the variable set to "disabled:", never unset, so
// that no library here autolaunches one.
TEST_F(SessionBusTest, WithoutAUsableBusTheVariableIsDisabledNeverLeftUnset) {
  struct Case {
    std::optional<std::string> address;
    const char* reason;
  };
  // An unset and an empty variable count alike. An autolaunch entry is refused even as the second
  // address in a list.
  const Case cases[] = {
      {std::nullopt, "not set"},
      {std::string(""), "not set"},
      {"unix:path=" + runtime_ + "/nothing-here", "does not answer"},
      {std::string("autolaunch:"), "started"},
      {std::string("unix:path=/nonexistent;autolaunch:"), "started"},
      {std::string("disabled:"), "disabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.value_or("(unset)"));
    c.address ? ::setenv("DBUS_SESSION_BUS_ADDRESS", c.address->c_str(), 1)
              : ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    SessionBusChoice choice = settleSessionBus();
    EXPECT_FALSE(choice.usable);
    EXPECT_NE(choice.reason.find(c.reason), std::string::npos) << choice.reason;
    EXPECT_EQ(address(), "disabled:");
    EXPECT_FALSE(sessionBusConfigured());
  }
}

TEST_F(SessionBusTest, AnsweringBusIsKeptAndTheRuntimeBusIsTakenWhenNoneIsSet) {
  // The name matters: "bus" inside XDG_RUNTIME_DIR is where a bus is looked for when the variable
  // is unset.
  std::string path = runtime_ + "/bus";
  if (!startBus(path))
    GTEST_SKIP() << "no dbus-daemon to start here";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  SessionBusChoice choice = settleSessionBus();
  EXPECT_TRUE(choice.usable) << choice.reason;
  EXPECT_EQ(address(), "unix:path=" + path);
  EXPECT_TRUE(sessionBusConfigured());
  // Set and answering: kept as it is.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
  choice = settleSessionBus();
  EXPECT_TRUE(choice.usable) << choice.reason;
  EXPECT_EQ(address(), "unix:path=" + path);
}

}  // namespace
}  // namespace tavlio
