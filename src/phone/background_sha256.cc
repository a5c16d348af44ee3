#include "phone/background_sha256.h"

#include <openssl/evp.h>

#include <atomic>

#include "base/asio_queue.h"
#include "phone/file_receiver.h"

namespace tavlio {
namespace {

constexpr int64_t kMaxQueuedBytes = int64_t(64) << 20;

}  // namespace

struct BackgroundSha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::atomic<int64_t> queued{0};
  bool finished = false;
  ~State() { EVP_MD_CTX_free(context); }
};

BackgroundSha256::BackgroundSha256()
    : state_(std::make_shared<State>()), queue_(std::make_unique<AsioQueue>("phone.sha256")) {
  EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
}

BackgroundSha256::~BackgroundSha256() {
  queue_->stop();
}

void BackgroundSha256::update(ByteView data) {
  if (state_->finished || data.empty())
    return;
  int64_t size = int64_t(data.size());
  if (state_->queued.fetch_add(size) + size > kMaxQueuedBytes)
    queue_->sync([] {});
  queue_->async([state = state_, bytes = Bytes(data.begin(), data.end()), size] {
    EVP_DigestUpdate(state->context, bytes.data(), bytes.size());
    state->queued.fetch_sub(size);
  });
}

std::string BackgroundSha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!state_->finished) {
    state_->finished = true;
    queue_->sync([&] { EVP_DigestFinal_ex(state_->context, digest, &length); });
  }
  return hexDigest(digest, length);
}

}  // namespace tavlio
