#include "phone/background_file_sink.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/asio_queue.h"
#include "phone/file_receiver.h"
#include "platform/linux/posix/posix_io.h"

namespace tavlio {
namespace {

constexpr int64_t kMaxQueuedBytes = int64_t(64) << 20;

}  // namespace

struct BackgroundFileSink::State {
  int fd = -1;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::atomic<int64_t> queued{0};
  bool finished = false;  // the owner's thread only
  mutable std::mutex lock;
  std::optional<std::string> error;  // under lock
  ~State() { EVP_MD_CTX_free(context); }

  // The sink's thread.
  void writeAll(const uint8_t* data, size_t n) {
    {
      std::lock_guard guard(lock);
      if (error)
        return;
    }
    if (int failed = posix::writeAll(fd, data, n); failed != 0) {
      std::lock_guard guard(lock);
      error = std::strerror(failed);
    }
  }
};

BackgroundFileSink::BackgroundFileSink(int fd)
    : state_(std::make_shared<State>()), queue_(std::make_unique<AsioQueue>("phone.file")) {
  state_->fd = fd;
  EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
}

BackgroundFileSink::~BackgroundFileSink() {
  queue_->stop();
}

void BackgroundFileSink::write(ByteView data) {
  if (state_->finished || data.empty())
    return;
  int64_t size = int64_t(data.size());
  if (state_->queued.fetch_add(size) + size > kMaxQueuedBytes)
    queue_->sync([] {});
  queue_->async([state = state_, bytes = Bytes(data.begin(), data.end()), size] {
    state->writeAll(bytes.data(), bytes.size());
    EVP_DigestUpdate(state->context, bytes.data(), bytes.size());
    state->queued.fetch_sub(size);
  });
}

std::optional<std::string> BackgroundFileSink::error() const {
  std::lock_guard guard(state_->lock);
  return state_->error;
}

BackgroundFileSink::Finished BackgroundFileSink::finish() {
  Finished out;
  if (state_->finished) {
    out.error = "already finished";
    return out;
  }
  state_->finished = true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  queue_->sync([&] {
    EVP_DigestFinal_ex(state_->context, digest, &length);
    // Nothing is announced as saved before it is on the disk.
    if (::fsync(state_->fd) != 0 && errno != EINVAL) {
      std::lock_guard guard(state_->lock);
      if (!state_->error)
        state_->error = std::strerror(errno);
    }
  });
  out.error = error();
  out.sha256 = hexDigest(digest, length);
  return out;
}

}  // namespace tavlio
