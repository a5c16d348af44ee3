#include "app/terminal_prompt.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace tavlio {
namespace {

// The prompt reads from a pipe; the test writes what the user "types".
class TerminalPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    out_ = std::tmpfile();
    prompt_ = std::make_unique<TerminalPrompt>(fds_[0], out_);
  }
  void TearDown() override {
    prompt_.reset();
    close(fds_[0]);
    if (fds_[1] >= 0)
      close(fds_[1]);
    std::fclose(out_);
  }
  void type(const std::string& text) {
    ASSERT_EQ(write(fds_[1], text.data(), text.size()), ssize_t(text.size()));
  }
  std::future<bool> ask(const std::string& question) {
    auto promise = std::make_shared<std::promise<bool>>();
    prompt_->ask(question, [promise](bool yes) { promise->set_value(yes); });
    return promise->get_future();
  }
  static bool answered(std::future<bool>& f) {
    // Waits for the event, not for a time: the limit only stops a broken build from hanging.
    return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }
  std::string printed() {
    std::fflush(out_);
    std::rewind(out_);
    std::string s;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out_)) > 0)
      s.append(buf, n);
    return s;
  }

  int fds_[2] = {-1, -1};
  std::FILE* out_ = nullptr;
  std::unique_ptr<TerminalPrompt> prompt_;
};

TEST(IsYes, OnlyYAndYesApprove) {
  for (const char* s : {"y", "Y", "yes", "YES", " yes ", "yes\r"})
    EXPECT_TRUE(isYes(s)) << s;
  for (const char* s : {"", "n", "no", "yep", "ye s", "yess", "1", "ok"})
    EXPECT_FALSE(isYes(s)) << s;
}

TEST_F(TerminalPromptTest, AnswersEachQuestionFromItsLine) {
  auto first = ask("Allow? [y/N] ");
  type("yes\n");
  ASSERT_TRUE(answered(first));
  EXPECT_TRUE(first.get());
  auto second = ask("Again? [y/N] ");
  type("nope\n");
  ASSERT_TRUE(answered(second));
  EXPECT_FALSE(second.get());
  EXPECT_EQ(printed(), "Allow? [y/N] Again? [y/N] ");
}

TEST_F(TerminalPromptTest, CancelledQuestionIsNeverAnsweredAndTheNextOneIs) {
  bool called = false;
  prompt_->ask("First? ", [&](bool) { called = true; });
  prompt_->cancel();
  auto second = ask("Second? ");
  type("y\n");
  ASSERT_TRUE(answered(second));
  EXPECT_TRUE(second.get());
  EXPECT_FALSE(called);
}

TEST_F(TerminalPromptTest, EndOfInputDeniesAndEndsThePrompt) {
  auto f = ask("Allow? ");
  type("y");  // no newline before the end: not an answer of yes
  close(fds_[1]);
  fds_[1] = -1;
  ASSERT_TRUE(answered(f));
  EXPECT_FALSE(f.get());
  EXPECT_FALSE(prompt_->usable());
  bool called = false;
  prompt_->ask("Later? ", [&](bool) { called = true; });
  prompt_.reset();
  EXPECT_FALSE(called);
}

// On a terminal, what was typed for one request never answers the one that replaces it: the new
// question flushes the typed-ahead input, and the old question's answer is never given.
TEST(TerminalPromptOnATerminal, ReplacedQuestionFlushesWhatWasTypedForTheOldOne) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    GTEST_SKIP() << "no pseudo-terminal here";
  std::FILE* out = std::tmpfile();
  auto printed = [out] {
    std::fflush(out);
    std::rewind(out);
    std::string s;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0)
      s.append(buf, n);
    return s;
  };
  // The question is printed after the flush: wait for it (the limit only stops a broken build).
  auto waitPrinted = [&](const std::string& text) {
    for (int i = 0; i < 30000 && printed().find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return printed().find(text) != std::string::npos;
  };
  {
    TerminalPrompt prompt(slave, out);
    bool firstAnswered = false;
    prompt.ask("First? ", [&](bool) { firstAnswered = true; });
    ASSERT_TRUE(waitPrinted("First? "));
    ASSERT_EQ(write(master, "y", 1), 1);  // typed for the first, not yet entered
    auto promise = std::make_shared<std::promise<bool>>();
    auto second = promise->get_future();
    prompt.ask("Second? ", [promise](bool yes) { promise->set_value(yes); });
    ASSERT_TRUE(waitPrinted("Second? "));
    ASSERT_EQ(write(master, "\n", 1), 1);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(second.get()) << "the y typed for the first request approved the second";
    EXPECT_FALSE(firstAnswered);
  }
  close(master);
  close(slave);
  std::fclose(out);
}

}  // namespace
}  // namespace tavlio
