/*
 * A single thread sleeps until a question is open, prints it, then polls the input together with a
 * wake pipe. ask(), cancel() and the destructor change the state under the mutex and write to the
 * pipe, so the thread notices while it waits for typing. The generation number tells it whether
 * the question it printed is still the current one.
 */
#include "app/terminal_prompt.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace tavlio {

bool isYes(const std::string& line) {
  size_t a = line.find_first_not_of(" \t\r");
  size_t b = line.find_last_not_of(" \t\r");
  if (a == std::string::npos)
    return false;
  std::string word = line.substr(a, b - a + 1);
  // tolower needs a value in the unsigned char range; a negative char would be undefined
  // behaviour.
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return word == "y" || word == "yes";
}

TerminalPrompt::TerminalPrompt(int inputFd, std::FILE* output)
    : inputFd_(inputFd), output_(output) {
  // Non-blocking, so poke() cannot hang on a full pipe and the draining loop ends once it is
  // empty. Without a pipe no thread starts, and ask() returns without asking.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    inputEnded_ = true;
    return;
  }
  thread_ = std::thread([this] { loop(); });
}

TerminalPrompt::~TerminalPrompt() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    open_ = false;
    answer_ = nullptr;
  }
  // The thread may be in either wait: this ends the one for a question, poke() the one in poll.
  // The descriptors are closed only after the join, as the thread uses them until then.
  cv_.notify_all();
  poke();
  if (thread_.joinable())
    thread_.join();
  for (int fd : wake_)
    if (fd >= 0)
      close(fd);
}

void TerminalPrompt::poke() {
  char c = 1;
  // A failed write to a full pipe does no harm: the bytes already there wake the thread.
  [[maybe_unused]] ssize_t n = write(wake_[1], &c, 1);
}

bool TerminalPrompt::usable() const {
  std::lock_guard lock(mutex_);
  return !inputEnded_;
}

void TerminalPrompt::ask(std::string question, std::function<void(bool)> answer) {
  {
    std::lock_guard lock(mutex_);
    if (inputEnded_ || stopping_)
      return;
    question_ = std::move(question);
    answer_ = std::move(answer);
    open_ = true;
    ++generation_;
  }
  cv_.notify_all();
  poke();
}

void TerminalPrompt::cancel() {
  // The answer callback runs under the lock (below), so once this returns it cannot run.
  std::lock_guard lock(mutex_);
  if (!open_)
    return;
  open_ = false;
  answer_ = nullptr;
  ++generation_;
  poke();
}

void TerminalPrompt::loop() {
  std::string line;
  uint64_t asked = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // The generation test keeps a question from being printed twice.
      cv_.wait(lock, [&] { return stopping_ || (open_ && generation_ != asked); });
      if (stopping_)
        return;
      asked = generation_;
      // Whatever was typed before the question must not answer it.
      if (isatty(inputFd_))
        tcflush(inputFd_, TCIFLUSH);
      line.clear();
      std::fputs(question_.c_str(), output_);
      std::fflush(output_);
    }
    bool answered = false;
    while (!answered) {
      pollfd fds[2] = {{inputFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int n = poll(fds, 2, -1);
      if (n < 0 && errno == EINTR)
        continue;
      if (fds[1].revents & POLLIN) {
        char buf[64];
        // Drained before the state is checked, so a change made after the check leaves a fresh
        // byte.
        while (read(wake_[0], buf, sizeof buf) > 0) {
        }
        std::lock_guard lock(mutex_);
        if (stopping_ || generation_ != asked)
          break;  // withdrawn or replaced: the outer loop asks again if needed
      }
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char c;
      ssize_t r = read(inputFd_, &c, 1);
      if (r < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      bool ended = r <= 0;
      if (!ended && c != '\n') {
        // Longer lines are cut, but still read up to their newline.
        if (line.size() < 256)
          line.push_back(c);
        continue;
      }
      std::lock_guard lock(mutex_);
      if (ended) {
        inputEnded_ = true;
        std::fputs("\n", output_);
      }
      // The question may have been withdrawn or replaced since the poll; the line is then dropped.
      if (open_ && generation_ == asked) {
        open_ = false;
        auto answer = std::move(answer_);
        answer_ = nullptr;
        if (answer)
          answer(!ended && isYes(line));
      }
      answered = true;
      if (ended)
        return;  // nothing more can be read; later requests are answered through control
    }
  }
}

}  // namespace tavlio
