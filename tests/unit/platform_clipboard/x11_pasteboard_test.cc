// The X11 clipboard on the test run's display, against xclip as the other application.
// Skipped when there is no display or no xclip.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/clipboard/x11_pasteboard.h"

namespace tavlio {
namespace {

namespace fs = std::filesystem;

// Gives each test its own pasteboard and a scratch folder. Text passes to and from xclip through
// files there, so its contents need no shell quoting and may be megabytes long.
class X11PasteboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves SetUp early, but TearDown still runs, so it has to cope with a null
    // pasteboard and an empty scratch path.
    if (!getenv("DISPLAY") || !*getenv("DISPLAY"))
      GTEST_SKIP() << "DISPLAY is not set";
    if (system("command -v xclip >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "xclip is not installed";
    pasteboard = X11Pasteboard::create();
    ASSERT_TRUE(pasteboard) << "cannot open the display";
    std::string pattern = (fs::temp_directory_path() / "clip-test-XXXXXX").string();
    // mkdtemp fills in the X characters in place. The path is stored in scratch only after
    // success, so TearDown removes only a folder that was created.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch = pattern;
  }
  void TearDown() override {
    if (pasteboard)
      pasteboard->setString("done");  // a background xclip exits once it loses the selection
    pasteboard.reset();
    if (!scratch.empty())
      fs::remove_all(scratch);
  }
  // Another application copies `text` (offered as `target`).
  void xclipCopy(const std::string& text, const std::string& target = "") {
    std::string input = scratch + "/in";
    std::ofstream(input, std::ios::binary) << text;
    // xclip stays in the background to serve the selection after the command returns.
    std::string command = "xclip -selection clipboard -i " + input +
                          (target.empty() ? "" : " -t " + target) + " >/dev/null 2>&1";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  std::string xclipPaste() {
    std::string output = scratch + "/out";
    std::string command = "xclip -selection clipboard -o > " + output + " 2>/dev/null";
    // This thread is blocked until xclip exits, so when the pasteboard owns the selection it must
    // answer xclip's requests without help from the test.
    EXPECT_EQ(system(command.c_str()), 0);
    std::ifstream in(output, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // Waits for the X server to report the owner change (an external process: bounded wait).
  bool countPasses(int64_t before) {
    // Up to 500 polls 20 ms apart, about 10 seconds. The caller must read the count before
    // copying, or the change may already be included in it and the wait would fail.
    for (int i = 0; i < 500; ++i) {
      if (pasteboard->changeCount() > before)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::shared_ptr<X11Pasteboard> pasteboard;
  std::string scratch;
};

TEST_F(X11PasteboardTest, AnotherAppsCopyAdvancesTheCountAndReadsBack) {
  int64_t before = pasteboard->changeCount();
  xclipCopy("hello from xclip \xE2\x82\xAC");
  ASSERT_TRUE(countPasses(before));
  EXPECT_EQ(pasteboard->string(), "hello from xclip \xE2\x82\xAC");
  auto types = pasteboard->types();
  EXPECT_NE(std::find(types.begin(), types.end(), "UTF8_STRING"), types.end());
}

TEST_F(X11PasteboardTest, LargeTextFromAnotherAppReadsWhole) {
  std::string text;
  // The numbered lines make each part of the text distinct, so a lost, repeated or misplaced piece
  // breaks the comparison.
  for (int i = 0; text.size() < 3000000; ++i)
    text += "line " + std::to_string(i) + "\n";
  int64_t before = pasteboard->changeCount();
  xclipCopy(text);
  ASSERT_TRUE(countPasses(before));
  EXPECT_EQ(pasteboard->string(), text);
}

TEST_F(X11PasteboardTest, OwnTextIsServedToOthersInPieces) {
  std::string text;
  for (int i = 0; text.size() < 1500000; ++i)
    text += "row " + std::to_string(i) + ", ";
  int64_t before = pasteboard->changeCount();
  ASSERT_TRUE(pasteboard->setString(text));
  int64_t after = pasteboard->changeCount();
  // setString advances the count by itself, before any other application asks for the text.
  EXPECT_EQ(after, before + 1);
  EXPECT_EQ(xclipPaste(), text);
  // The paste of 1.5 million bytes must have gone through at least one incremental transfer.
  EXPECT_GE(pasteboard->incrementalTransfers(), 1);
  // Our own ownership is counted once, not again when the server reports it.
  pasteboard->string();
  EXPECT_EQ(pasteboard->changeCount(), after);

  ASSERT_TRUE(pasteboard->setString("short"));
  EXPECT_EQ(xclipPaste(), "short");
  EXPECT_EQ(pasteboard->string(), "short");
}

TEST_F(X11PasteboardTest, PasswordManagerHintCountsOnlyWhenSecret) {
  const std::pair<std::string, bool> cases[] = {{"secret", true}, {"public", false}};
  for (const auto& [value, listed] : cases) {
    int64_t before = pasteboard->changeCount();
    // The value is offered under the hint type itself, so both cases present the same target and
    // differ only in content. types() therefore has to look at the value: "secret" keeps the hint
    // listed, "public" drops it.
    xclipCopy(value, kPasswordManagerHintType);
    ASSERT_TRUE(countPasses(before));
    auto types = pasteboard->types();
    bool found = std::find(types.begin(), types.end(), kPasswordManagerHintType) != types.end();
    EXPECT_EQ(found, listed) << value;
  }
}

}  // namespace
}  // namespace tavlio
