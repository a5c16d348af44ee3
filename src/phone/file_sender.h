// FileSender: one file from the phone to the host: fileOffer {id, name, size}, then fileChunk
// payloads of the 16-byte id and up to 262,144 bytes, the next read only once the connection
// reported the previous chunk written, then fileEnd. A read error ends the transfer without
// fileEnd, so the host never keeps a cut-off file. Used on one queue (the phone client's); the
// write completions it waits for hold it weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "base/uuid.h"
#include "protocol/message_type.h"

namespace tavlio {

inline constexpr size_t kPhoneFileChunkSize = 262144;

class FileSender : public std::enable_shared_from_this<FileSender> {
 public:
  // Sends one message; the payload must be taken (copied or sealed) before it returns. `written`
  // runs once the bytes were written (never if the link failed).
  using Send = std::function<void(MessageType, ByteView, std::function<void()> written)>;

  struct Done {
    Uuid id;
    std::string name;    // as offered
    int64_t size = 0;    // bytes sent
    std::string sha256;  // lower-case hex of the bytes sent
  };

  // Opens `path` (a regular file) and reads its size; `offeredName` empty: the file's own name.
  static Result<std::shared_ptr<FileSender>> open(const std::string& path,
                                                  std::string offeredName,
                                                  Send send);
  ~FileSender();

  std::function<void(int64_t sent, int64_t size)> onProgress;  // after each chunk was written
  std::function<void(const Done&)> onDone;                     // after fileEnd went out
  std::function<void(const std::string& error)> onFailed;      // a read error; no fileEnd sent

  void start();

  const Uuid& id() const { return id_; }
  const std::string& name() const { return name_; }
  int64_t size() const { return size_; }
  int64_t sent() const { return sent_; }
  size_t chunksSent() const { return chunks_; }

 private:
  FileSender(int fd, std::string path, std::string name, int64_t size, Send send);
  void pump();

  int fd_;
  std::string path_;
  std::string name_;
  int64_t size_;
  Send send_;
  Uuid id_ = Uuid::random();
  int64_t sent_ = 0;
  size_t chunks_ = 0;
  bool started_ = false;
  struct Hash;
  std::unique_ptr<Hash> hash_;
  Bytes buffer_;  // one chunk's payload, reused
};

}  // namespace tavlio
