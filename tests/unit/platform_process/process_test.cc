/*
 * Checks debugger detection on sample status texts and on the running test itself, then a relaunch
 * from end to end. For the relaunch it forks and executes RELAUNCH_PROBE with a temporary folder,
 * collects the exit status of the first run, and then learns about the fresh copy only through the
 * files that copy leaves in the folder.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux/process/exe_relauncher.h"
#include "platform/linux/process/proc_self_debugger.h"

namespace tavlio {
namespace {

// The field name must start its line, so XTracerPid does not match. Tabs and spaces may precede
// the number, and a text without the field counts as not traced.
TEST(ProcSelfDebuggerTest, TracerPidTellsWhetherADebuggerIsAttached) {
  struct Case {
    const char* text;
    bool traced;
  } cases[] = {
      {"Name:\ttavlio\nState:\tS (sleeping)\nTracerPid:\t0\nUid:\t1000\n", false},
      {"Name:\ttavlio\nTracerPid:\t4242\n", true},
      {"TracerPid:   17", true},
      {"Name:\ttavlio\n", false},
      {"XTracerPid:\t5\n", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProcSelfDebugger::tracedIn(c.text), c.traced) << c.text;
  // This test runs without a debugger (under one, this line is the one to expect to fail).
  EXPECT_FALSE(ProcSelfDebugger().isBeingTraced());
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ExeRelauncherTest, AfterAHangAFreshCopyStartsWithTheSameArgumentsAndFindsThePortFree) {
  char pattern[] = "/tmp/tavlio-relaunch-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(RELAUNCH_PROBE, RELAUNCH_PROBE, dir.c_str(), "--headless", "two words", nullptr);
    // Reached only when execl fails. _exit leaves without running the exit handlers or flushing
    // the buffers copied from the test process, and 127 then fails the status check below.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "a hang ends the process with status 1";
  // Safety net only: the copy normally starts 0.2 s after the exit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The probe writes its result under another name and renames it, so once "second" exists its
  // content is complete.
  while (!std::filesystem::exists(dir / "second") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(dir / "second")) << "no fresh copy started";
  EXPECT_EQ(readFile(dir / "second"), "free\n") << "the old port was held into the new copy";
  std::ifstream runs(dir / "runs");
  std::string first, second;
  std::getline(runs, first);
  std::getline(runs, second);
  const std::string args = " " + dir.string() + " --headless two words";
  // exec keeps the process id, so the first run logs the very pid that fork returned.
  EXPECT_EQ(first, std::to_string(pid) + args);
  // Without this check a missing or short second line would make the unsigned subtraction below
  // wrap around.
  ASSERT_GT(second.size(), args.size());
  EXPECT_EQ(second.substr(second.size() - args.size()), args);
  // The copy's pid cannot be known beforehand, only that it differs from the first run's.
  EXPECT_NE(second.substr(0, second.size() - args.size()), std::to_string(pid));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavlio
