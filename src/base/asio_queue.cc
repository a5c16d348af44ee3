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

void AsioQueue::run() {
  runner_.store(std::this_thread::get_id());
  io_.run();
  runner_.store(std::thread::id{});
}

void AsioQueue::stop() {
  guard_.reset();
  io_.stop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
    thread_.join();
}

void AsioQueue::async(std::function<void()> fn) {
  boost::asio::post(io_, std::move(fn));
}

WorkHandle AsioQueue::after(double seconds, std::function<void()> fn) {
  auto timer = std::make_shared<boost::asio::steady_timer>(io_);
  // A cancelled timer leaves the io_context now, with its closure: otherwise every cancelled
  // handshake limit (75 s) would stay in memory until its deadline.
  auto item = std::make_shared<WorkItem>([weak = std::weak_ptr(timer)] {
    if (auto t = weak.lock())
      boost::asio::post(t->get_executor(), [t] { t->cancel(); });
  });
  timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds < 0 ? 0 : seconds)));
  timer->async_wait([timer, item, fn = std::move(fn)](const boost::system::error_code&) {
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
  std::promise<void> done;
  async([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

bool AsioQueue::isCurrent() const {
  return runner_.load() == std::this_thread::get_id();
}

double AsioQueue::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace tavlio
