// FileTransfer: files to and from the phone over the live session. Outgoing files go one chunk
// of up to 262,144 bytes at a time: the next chunk is read only when the link reported the last
// one sent. Incoming files are written to private temporary files until their fileEnd.
// Used on the session server's queue only (send completions arrive there too). The callbacks
// are installed once by the owner and hold it weakly.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/uuid.h"
#include "platform/folders.h"
#include "protocol/message_type.h"
#include "protocol/records.h"
#include "services/files/message_link.h"

namespace tavlio {

inline constexpr size_t kFileChunkSize = 262144;

class FileTransfer : public std::enable_shared_from_this<FileTransfer> {
 public:
  struct Incoming {
    FileOffer offer;
    std::string tempURL;
    std::unique_ptr<WritableFile> handle;
    int64_t received = 0;
  };

  static std::shared_ptr<FileTransfer> create(std::shared_ptr<Folders> folders);

  // An incoming file is complete in the temporary file; the receiver moves or removes it.
  std::function<void(const FileOffer&, const std::string& tempURL)> onReceived;
  // An incoming file failed (a write error, a full disk); its temporary file is already gone.
  std::function<void(const FileOffer&, FsError)> onReceiveFailed;
  // After each outgoing chunk was sent, and 1.0 when an outgoing file is complete.
  std::function<void(const Uuid&, double)> onSendProgress;

  // Sends the file at `path` to the phone, named by its last path component. `completion` runs
  // once: false when the file could not be opened or its size read, true after fileEnd was sent.
  // A link that goes away mid-file ends the transfer without a completion.
  void send(const std::string& path,
            std::shared_ptr<MessageLink> link,
            std::function<void(bool)> completion);
  // fileOffer, fileChunk and fileEnd from the phone; anything undecodable is ignored.
  void handle(MessageType type, ByteView payload);
  // Closes and deletes every incoming temporary file.
  void cancelAll();

  size_t incomingCount() const { return incoming_.size(); }
  // "kestrow-" + the id in upper-case text.
  static std::string temporaryName(const Uuid& id);

 private:
  struct Outgoing;
  explicit FileTransfer(std::shared_ptr<Folders> folders) : folders_(std::move(folders)) {}
  void receiveOffer(ByteView payload);
  void receiveChunk(ByteView payload);
  void receiveEnd(ByteView payload);
  void fail(std::map<Uuid, Incoming>::iterator it, FsError error);
  static void pump(const std::shared_ptr<Outgoing>& state);

  std::shared_ptr<Folders> folders_;
  std::map<Uuid, Incoming> incoming_;
};

}  // namespace tavlio
