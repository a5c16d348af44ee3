// BackgroundSha256: the SHA-256 (OpenSSL's) of a stream of bytes, computed on a thread of its own
// so that hashing never holds up sending or receiving. update() copies the bytes and returns at
// once (it waits only when 64 MiB are still to be hashed); finish() waits for the rest and gives
// the lower-case hex digest. Used from one thread.
#pragma once

#include <memory>
#include <string>

#include "base/bytes.h"
#include "phone/background_bytes.h"

namespace tavlio {

class BackgroundSha256 {
 public:
  BackgroundSha256();
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  void update(ByteView data);
  // Once; later updates are ignored.
  std::string finish();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<BackgroundBytes> work_;  // last: stopped before the state goes
};

}  // namespace tavlio
