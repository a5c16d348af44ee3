// FileReceiver: files the host sends (fileOffer, fileChunk, fileEnd) written into one folder.
// Each transfer goes to a hidden temporary file in that folder and is moved into place under a
// cleaned, numbered name only once its fileEnd arrived, so an interrupted transfer leaves no
// partial file behind. Used on one queue (the phone client's); callbacks run there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/uuid.h"
#include "protocol/message_type.h"
#include "protocol/records.h"

namespace tavlio {

struct ReceivedFile {
  FileOffer offer;
  std::string path;    // where it was saved
  int64_t size = 0;    // bytes received
  std::string sha256;  // lower-case hex
};

class FileReceiver {
 public:
  explicit FileReceiver(std::string folder);
  ~FileReceiver();  // removes the temporary files of unfinished transfers
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  std::function<void(const FileOffer&)> onOffer;
  std::function<void(const FileOffer&, int64_t received)> onProgress;
  std::function<void(const ReceivedFile&)> onSaved;
  // A transfer that could not be written or placed; its temporary file is gone.
  std::function<void(const FileOffer&, const std::string& error)> onFailed;

  // Returns true when the message was one of the three file messages.
  bool handle(MessageType type, ByteView payload);
  // Drops every unfinished transfer and its temporary file.
  void cancelAll();
  size_t openTransfers() const { return incoming_.size(); }
  // The temporary file of a transfer: hidden, in the destination folder.
  std::string temporaryPath(const Uuid& id) const;

 private:
  struct Incoming;
  void offer(ByteView payload);
  void chunk(ByteView payload);
  void end(ByteView payload);
  void fail(std::map<Uuid, std::unique_ptr<Incoming>>::iterator it, const std::string& error);

  std::string folder_;
  std::map<Uuid, std::unique_ptr<Incoming>> incoming_;
};

// Lower-case hex of `n` bytes (a digest).
std::string hexDigest(const unsigned char* bytes, size_t n);

}  // namespace tavlio
