#include "app/terminal_prompt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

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

}  // namespace
}  // namespace tavlio
