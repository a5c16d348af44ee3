#include "base/asio_queue.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>

namespace tavlio {

AsioQueue::AsioQueue(std::string label, bool ownThread)
    : label_(std::move(label)), guard_(boost::asio::make_work_guard(io_)) {
  if (ownThread)
    thread_ = std::thread([this] { run(); });
}

AsioQueue::~AsioQueue() {
  stop();
}

void AsioQueue::Pending::takeAll(std::deque<std::function<void()>>& fifoOut,
                                 std::unordered_map<uint64_t, std::function<void()>>& timersOut) {
  fifoOut.swap(fifo);
  timersOut.swap(timers);
  releaseAfterRun = false;
}

void AsioQueue::run() {
  {
    std::lock_guard<std::mutex> lock(pending_->mutex);
    pending_->running = true;
  }
  runner_.store(std::this_thread::get_id());
  io_.run();
  runner_.store(std::thread::id{});
  std::deque<std::function<void()>> fifo;
  std::unordered_map<uint64_t, std::function<void()>> timers;
  std::lock_guard<std::mutex> lock(pending_->mutex);
  pending_->running = false;
  if (pending_->releaseAfterRun)
    pending_->takeAll(fifo, timers);
  // The taken closures are destroyed after the lock (declared before it).
}

void AsioQueue::stop() {
  {
    std::lock_guard<std::mutex> lock(pending_->mutex);
    pending_->stopped = true;
  }
  guard_.reset();
  io_.stop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
    thread_.join();
  // Declared before the lock, so they are destroyed after it: a closure's destructor may call
  // back into the queue.
  std::deque<std::function<void()>> fifo;
  std::unordered_map<uint64_t, std::function<void()>> timers;
  std::lock_guard<std::mutex> lock(pending_->mutex);
  if (pending_->running) {
    // Called from a handler on the loop's thread, or from another thread while run() still
    // drives the loop: the closure running now may need what is pending, so run() releases it
    // as it returns.
    pending_->releaseAfterRun = true;
    return;
  }
  pending_->takeAll(fifo, timers);
}

void AsioQueue::async(std::function<void()> fn) {
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(pending_->mutex);
    if (pending_->stopped) {
      // Still kept while the loop ends (run() releases it then); otherwise dropped here, after
      // the lock, when fn goes out of scope.
      if (pending_->running)
        pending_->fifo.push_back(std::move(fn));
      return;
    }
    pending_->fifo.push_back(std::move(fn));
    post = !pending_->drainPosted;
    pending_->drainPosted = true;
  }
  // One handler for every closure that arrives before it runs: a burst of hops costs one post.
  if (post)
    boost::asio::post(io_, [this] { drain(); });
}

void AsioQueue::drain() {
  Pending& p = *pending_;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.batch.swap(p.fifo);  // both keep their storage from drain to drain
  }
  while (!p.batch.empty()) {
    if (p.stopped.load()) {
      // Not run: back in front of what came later, for stop() (or run()) to release.
      std::lock_guard<std::mutex> lock(p.mutex);
      p.fifo.insert(p.fifo.begin(), std::make_move_iterator(p.batch.begin()),
                    std::make_move_iterator(p.batch.end()));
      p.batch.clear();
      return;
    }
    std::function<void()> fn = std::move(p.batch.front());
    p.batch.pop_front();
    fn();
  }
  bool again;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    again = !p.fifo.empty() && !p.stopped.load();
    p.drainPosted = again;
  }
  // Closures that came during this batch run in the next, after handlers already waiting.
  if (again)
    boost::asio::post(io_, [this] { drain(); });
}

WorkHandle AsioQueue::after(double seconds, std::function<void()> fn) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(pending_->mutex);
    if (pending_->stopped) {
      if (pending_->running)
        pending_->fifo.push_back(std::move(fn));  // released with the rest, never run
      return std::make_shared<WorkItem>();
    }
    id = pending_->nextTimer++;
    pending_->timers.emplace(id, std::move(fn));
  }
  auto timer = std::make_shared<boost::asio::steady_timer>(io_);
  // A cancelled timer gives up its closure at once (otherwise every cancelled handshake limit,
  // 75 s, would keep what it holds until its deadline) and leaves the io_context.
  auto item = std::make_shared<WorkItem>(
      [weakPending = std::weak_ptr<Pending>(pending_), id, weak = std::weak_ptr(timer)] {
        if (auto pending = weakPending.lock()) {
          std::function<void()> released;
          std::lock_guard<std::mutex> lock(pending->mutex);
          auto it = pending->timers.find(id);
          if (it != pending->timers.end()) {
            released = std::move(it->second);
            pending->timers.erase(it);
          }
          // `released` is destroyed after the lock (declared before it).
        }
        if (auto t = weak.lock())
          boost::asio::post(t->get_executor(), [t] { t->cancel(); });
      });
  timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds < 0 ? 0 : seconds)));
  // The handler runs only inside the loop, so while the queue (and pending_) exists.
  timer->async_wait([timer, item, pending = pending_.get(), id](const boost::system::error_code&) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(pending->mutex);
      auto it = pending->timers.find(id);
      if (it == pending->timers.end())
        return;
      fn = std::move(it->second);
      pending->timers.erase(it);
    }
    if (!item->isCancelled())
      fn();
  });
  return item;
}

void AsioQueue::sync(std::function<void()> fn) {
  if (isCurrent()) {  // a misuse; running inline beats deadlocking
    fn();
    return;
  }
  // The promise lives in the closure: if the closure is dropped (the queue stopped) instead of
  // run, the broken promise ends the wait.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  async([&fn, done = std::move(done)] {
    fn();
    done->set_value();
  });
  finished.wait();
}

bool AsioQueue::isCurrent() const {
  return runner_.load() == std::this_thread::get_id();
}

double AsioQueue::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace tavlio
