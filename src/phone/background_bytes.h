// BackgroundBytes: work over a stream of byte runs done in order on a thread of its own, so that
// the phone's queue never waits for the disk or the hash. post() copies the bytes and returns at
// once; it waits only while 64 MiB are still queued. Used from one thread; destroying it drops the
// runs not started and waits for the one under way.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "base/bytes.h"

namespace tavlio {

class AsioQueue;

class BackgroundBytes {
 public:
  explicit BackgroundBytes(const char* name);
  ~BackgroundBytes();
  BackgroundBytes(const BackgroundBytes&) = delete;
  BackgroundBytes& operator=(const BackgroundBytes&) = delete;

  // `work` runs on the thread with the copied bytes.
  void post(ByteView data, std::function<void(ByteView)> work);
  // Runs `fn` on the thread after every run posted before, and waits for it.
  void sync(const std::function<void()>& fn);

 private:
  std::shared_ptr<std::atomic<int64_t>> queued_;
  std::unique_ptr<AsioQueue> queue_;
};

}  // namespace tavlio
