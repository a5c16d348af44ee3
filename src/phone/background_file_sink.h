// BackgroundFileSink: the bytes of one received file written to its descriptor and hashed
// (OpenSSL's SHA-256) on a thread of its own, so that the phone's queue goes on reading while the
// disk catches up. write() copies the bytes and returns at once (it waits only when 64 MiB are
// still to be written); a write error shows in error() afterwards. finish() waits for every
// write, flushes the file to the disk and gives the digest. Used from one thread; the descriptor
// stays its owner's.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "phone/background_bytes.h"

namespace tavlio {

class BackgroundFileSink {
 public:
  explicit BackgroundFileSink(int fd);
  // Drops what was not written yet and waits for the write under way.
  ~BackgroundFileSink();
  BackgroundFileSink(const BackgroundFileSink&) = delete;
  BackgroundFileSink& operator=(const BackgroundFileSink&) = delete;

  void write(ByteView data);
  // The first write error so far (errno text), if any.
  std::optional<std::string> error() const;

  struct Finished {
    std::optional<std::string> error;  // a write or the flush failed
    std::string sha256;                // lower-case hex of the bytes written
  };
  // Once; later writes are ignored.
  Finished finish();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<BackgroundBytes> work_;  // last: stopped before the state goes
};

}  // namespace tavlio
