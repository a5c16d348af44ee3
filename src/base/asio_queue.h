// The real SerialQueue: a Boost.Asio io_context driven by one thread. Sockets created on
// ioContext() deliver their handlers on this queue.
//
// The closures given to async() and after() are kept by the queue itself; the io_context only
// holds small handlers that point at them (one handler runs every async() closure that arrived
// before it, in order, so a burst of hops costs one post). So stop() can release every closure
// that has not run once the loop has ended, without running it and while the io_context (and
// any socket on it) lives on. That breaks the reference cycles a pending closure could otherwise
// form with the queue's owners (a closure holding an object that holds the queue).
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/serial_queue.h"

namespace tavlio {

class AsioQueue : public SerialQueue {
 public:
  // With ownThread the queue starts its own thread now; otherwise call run() on the thread that
  // should drive it (the main thread of the headless host).
  explicit AsioQueue(std::string label, bool ownThread = true);
  ~AsioQueue() override;

  // After stop(), async() and after() destroy the closure at once, on the calling thread, and
  // sync() returns without running it.
  void async(std::function<void()> fn) override;
  WorkHandle after(double seconds, std::function<void()> fn) override;
  void sync(std::function<void()> fn) override;
  bool isCurrent() const override;
  double now() const override;
  const std::string& label() const override { return label_; }

  boost::asio::io_context& ioContext() { return io_; }
  // Drives the queue on the calling thread until stop().
  void run();
  // Ends the loop; pending work is dropped: every closure not yet run is destroyed without
  // running, on this thread once the queue's thread has ended (joined unless called from it),
  // or by run() as it returns when the loop cannot be waited for here.
  void stop();

 private:
  // What the queue holds for its handlers; shared so a WorkHandle outliving the queue can still
  // ask for its timer's closure to be released.
  struct Pending {
    std::mutex mutex;
    std::deque<std::function<void()>> fifo;   // async() closures, in order
    std::deque<std::function<void()>> batch;  // the ones being run now; the loop's thread only
    std::unordered_map<uint64_t, std::function<void()>> timers;  // after() closures by id
    uint64_t nextTimer = 0;
    bool drainPosted = false;  // a drain handler is in the io_context for `fifo`
    std::atomic<bool> stopped{false};
    bool running = false;          // run() is inside the loop
    bool releaseAfterRun = false;  // stop() left the release to run()

    // Takes everything pending (to be destroyed by the caller, outside the lock).
    void takeAll(std::deque<std::function<void()>>& fifoOut,
                 std::unordered_map<uint64_t, std::function<void()>>& timersOut);
  };

  // Runs the closures waiting when it starts, in order; posts itself again for later ones.
  void drain();

  std::string label_;
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
  std::atomic<std::thread::id> runner_{};
};

}  // namespace tavlio
