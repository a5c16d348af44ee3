/*
 * Runs work on copied bytes on a queue of its own and makes the poster wait when too much is
 * queued.
 */
#include "phone/background_bytes.h"

#include "base/asio_queue.h"

namespace tavlio {
namespace {

constexpr int64_t kMaxQueuedBytes = int64_t(64) << 20;

}  // namespace

BackgroundBytes::BackgroundBytes(const char* name)
    : queued_(std::make_shared<std::atomic<int64_t>>(0)),
      queue_(std::make_unique<AsioQueue>(name)) {}

BackgroundBytes::~BackgroundBytes() {
  queue_->stop();
}

void BackgroundBytes::post(ByteView data, std::function<void(ByteView)> work) {
  if (data.empty())
    return;
  const int64_t size = int64_t(data.size());
  // The new bytes count too: with 60 MiB queued, posting 8 makes 68, above 64, so the caller first
  // waits for the earlier work to finish.
  if (queued_->fetch_add(size) + size > kMaxQueuedBytes)
    queue_->sync([] {});
  queue_->async(
      [queued = queued_, bytes = Bytes(data.begin(), data.end()), size, work = std::move(work)] {
        work(ByteView(bytes.data(), bytes.size()));
        queued->fetch_sub(size);
      });
}

void BackgroundBytes::sync(const std::function<void()>& fn) {
  queue_->sync(fn);
}

}  // namespace tavlio
