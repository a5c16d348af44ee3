// The real SerialQueue: a Boost.Asio io_context driven by one thread. Sockets created on
// ioContext() deliver their handlers on this queue.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <thread>

#include "base/serial_queue.h"

namespace tavlio {

class AsioQueue : public SerialQueue {
 public:
  // With ownThread the queue starts its own thread now; otherwise call run() on the thread that
  // should drive it (the main thread of the headless host).
  explicit AsioQueue(std::string label, bool ownThread = true);
  ~AsioQueue() override;

  void async(std::function<void()> fn) override;
  WorkHandle after(double seconds, std::function<void()> fn) override;
  void sync(std::function<void()> fn) override;
  bool isCurrent() const override;
  double now() const override;
  const std::string& label() const override { return label_; }

  boost::asio::io_context& ioContext() { return io_; }
  // Drives the queue on the calling thread until stop().
  void run();
  // Ends the loop; pending work is dropped. Joins the own thread unless called from it.
  void stop();

 private:
  std::string label_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
  std::atomic<std::thread::id> runner_{};
};

}  // namespace tavlio
