/*
 * Watches a descriptor on a thread of its own and hands each wakeup to a queue as one task. The
 * thread alternates between two sleeps, in poll() and on a condition variable until the posted
 * task has run, and stop() has to end either one.
 */
#include "fd_wakeup.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace tavlio {

// Held jointly by the owner, the thread and each posted task, so a task that runs after the owner
// is gone still finds valid state and sees stopping.
struct FdWakeup::Shared {
  int fd = -1;
  int stopPipe[2] = {-1, -1};
  std::weak_ptr<SerialQueue> queue;
  std::function<void()> onReadable;
  std::mutex lock;
  std::condition_variable changed;
  bool stopping = false;  // under lock
  bool posted = false;    // under lock: a task is on the queue and has not run

  void run(const std::shared_ptr<Shared>& self) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    while (true) {
      fds[0].revents = fds[1].revents = 0;
      const int n = poll(fds, 2, -1);
      if (n < 0)
        continue;  // EINTR
      if (fds[1].revents)
        return;
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      auto q = queue.lock();
      if (!q)
        return;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping)
          return;
        posted = true;
      }
      q->async([self] {
        {
          std::lock_guard<std::mutex> guard(self->lock);
          if (self->stopping)
            return;
        }
        // Called without the lock, which stop() takes, so the callback itself may call stop().
        self->onReadable();
        std::lock_guard<std::mutex> guard(self->lock);
        self->posted = false;
        self->changed.notify_all();
      });
      // Dropped before the wait, so that the sleeping thread does not keep the queue alive.
      q.reset();
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return stopping || !posted; });
      if (stopping)
        return;
      // A peer that hung up stays readable for ever: the task has seen it; stop watching.
      if (fds[0].revents & (POLLHUP | POLLERR))
        return;
    }
  }
};

FdWakeup::FdWakeup(int fd, std::weak_ptr<SerialQueue> queue, std::function<void()> onReadable)
    : shared_(std::make_shared<Shared>()) {
  shared_->fd = fd;
  shared_->queue = std::move(queue);
  shared_->onReadable = std::move(onReadable);
  if (pipe2(shared_->stopPipe, O_CLOEXEC) != 0)
    return;
  thread_ = std::thread([s = shared_] { s->run(s); });
}

FdWakeup::~FdWakeup() {
  stop();
}

void FdWakeup::stop() {
  {
    std::lock_guard<std::mutex> guard(shared_->lock);
    if (shared_->stopping)
      return;
    shared_->stopping = true;
    shared_->changed.notify_all();
  }
  // The notification ends the wait on the condition; this byte ends the poll().
  if (shared_->stopPipe[1] >= 0) {
    const char c = 0;
    (void)!write(shared_->stopPipe[1], &c, 1);
  }
  // The thread polls the pipe's read end, so it must be joined before the pipe is closed.
  if (thread_.joinable())
    thread_.join();
  for (int& p : shared_->stopPipe)
    if (p >= 0) {
      close(p);
      p = -1;
    }
}

}  // namespace tavlio
