/*
 * Feeds a running SHA-256 through jobs on a worker thread: each update posts its bytes, and
 * finish() waits for a last job that closes the hash.
 */
#include "phone/background_sha256.h"

#include <openssl/evp.h>

#include "phone/file_receiver.h"

namespace tavlio {

struct BackgroundSha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool finished = false;  // the owner's thread only
  ~State() { EVP_MD_CTX_free(context); }
};

BackgroundSha256::BackgroundSha256()
    : state_(std::make_shared<State>()), work_(std::make_unique<BackgroundBytes>("phone.sha256")) {
  EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
}

BackgroundSha256::~BackgroundSha256() = default;

void BackgroundSha256::update(ByteView data) {
  if (state_->finished)
    return;
  work_->post(data, [state = state_](ByteView bytes) {
    EVP_DigestUpdate(state->context, bytes.data(), bytes.size());
  });
}

std::string BackgroundSha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!state_->finished) {
    state_->finished = true;
    // Closing the hash on the worker puts it behind the updates still queued. The local digest and
    // length can be captured by reference because sync() returns only after the job ran.
    work_->sync([&] { EVP_DigestFinal_ex(state_->context, digest, &length); });
  }
  return hexDigest(digest, length);
}

}  // namespace tavlio
