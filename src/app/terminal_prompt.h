// TerminalPrompt: asks a yes/no question on a terminal without blocking the caller. One thread
// waits for the answer line on `inputFd`; ask() replaces any open question, cancel() withdraws
// it. The answer callback runs on the prompt's thread, at most once per question, and never
// after cancel() or destruction returned. "y" and "yes" (any case) approve; anything else, and
// end of input, denies. The callback must not call back into the prompt (hand the answer to a
// queue instead).
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavlio {

class TerminalPrompt {
 public:
  TerminalPrompt(int inputFd, std::FILE* output);
  ~TerminalPrompt();
  TerminalPrompt(const TerminalPrompt&) = delete;
  TerminalPrompt& operator=(const TerminalPrompt&) = delete;

  void ask(std::string question, std::function<void(bool)> answer);
  void cancel();
  // False once the input has ended (nothing more can be asked).
  bool usable() const;

 private:
  void loop();
  void poke();

  int inputFd_;
  std::FILE* output_;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::string question_;
  std::function<void(bool)> answer_;
  uint64_t generation_ = 0;
  bool open_ = false;
  bool stopping_ = false;
  bool inputEnded_ = false;
  std::thread thread_;
};

// True for "y" and "yes" in any case, with surrounding blanks ignored.
bool isYes(const std::string& line);

}  // namespace tavlio
