/*
 * Takes a file's bytes to its descriptor and into a running SHA-256 through jobs on one worker
 * thread. Each write posts a job that shares ownership of the state, and finish() runs a last job
 * behind them, so the digest covers the writes in order. The owner may ask for the error text
 * while jobs run, so a lock guards it.
 */
#include "phone/background_file_sink.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "phone/file_receiver.h"
#include "platform/linux/posix/posix_io.h"

namespace tavlio {
struct BackgroundFileSink::State {
  int fd = -1;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool finished = false;  // the owner's thread only
  mutable std::mutex lock;
  std::optional<std::string> error;  // under lock
  ~State() { EVP_MD_CTX_free(context); }

  // The sink's thread.
  void writeAll(const uint8_t* data, size_t n) {
    {
      // After one failed write the later runs are skipped, which keeps the first error and leaves
      // no gap in the file. The lock is released before the disk write, so error() never waits for
      // the disk.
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
    : state_(std::make_shared<State>()), work_(std::make_unique<BackgroundBytes>("phone.file")) {
  state_->fd = fd;
  EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
}

BackgroundFileSink::~BackgroundFileSink() = default;

void BackgroundFileSink::write(ByteView data) {
  if (state_->finished)
    return;
  work_->post(data, [state = state_](ByteView bytes) {
    state->writeAll(bytes.data(), bytes.size());
    EVP_DigestUpdate(state->context, bytes.data(), bytes.size());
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
  work_->sync([&] {
    // EINVAL is what fsync gives for a descriptor that cannot be synced, such as a pipe, so it
    // does not count as a failure.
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
