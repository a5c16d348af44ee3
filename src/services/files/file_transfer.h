// FileTransfer: files to and from the phone over the live session. Outgoing files go one chunk
// of up to 262,144 bytes at a time: the next chunk is read only when the link reported the last
// one sent. Incoming files are written to private temporary files until their fileEnd; at most
// 16 at once, within the free space of the disk, and never more or less than was offered.
//
// Threads: every disk operation runs on the files queue, so the server's queue (heartbeats,
// input, every connection) never waits on the disk. send(), handle() and cancelAll() are called
// on the server's queue (send() may also be called on the files queue). The incoming transfers
// live on the files queue, where onReceived and onReceiveFailed run. Outgoing chunks are read on
// the files queue and handed to the link on the server's queue, where onSendProgress and the
// send completions run. The callbacks are installed once by the owner and hold it weakly.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/serial_queue.h"
#include "base/uuid.h"
#include "platform/folders.h"
#include "protocol/message_type.h"
#include "protocol/records.h"
#include "services/files/message_link.h"

namespace tavlio {

inline constexpr size_t kFileChunkSize = 262144;
inline constexpr size_t kFileChunkIdBytes = 16;
// Incoming transfers open at once; more offers are refused.
inline constexpr size_t kMaxIncomingTransfers = 16;
// Free space kept on the disk beyond the bytes still to come: a twentieth of the disk, at most
// 64 MiB.
inline constexpr int64_t kMaxSpaceMargin = int64_t(64) << 20;
// Received chunk bytes waiting for the files queue. Beyond it the server's queue waits for the
// disk to catch up (a disk slower than the phone's link), so memory stays bounded.
inline constexpr int64_t kMaxQueuedChunkBytes = int64_t(64) << 20;

// The session an incoming transfer came from; whatever is said about it goes back there only.
struct TransferOrigin {
  std::shared_ptr<MessageLink> link;  // null: nobody to tell
  std::string deviceName;             // as the phone sent it
};

enum class SendOutcome {
  sent,         // every byte and the fileEnd went out
  notOpened,    // the file could not be opened or its size read; nothing was sent
  notRegular,   // not a regular file (a FIFO, socket, device node, link loop); nothing was sent
  readFailed,   // a read failed after the offer: no fileEnd was sent
};

enum class ReceiveFailure {
  tooMany,   // refused: kMaxIncomingTransfers are already open
  noSpace,   // refused at the offer (the disk can't hold it), or the disk filled
  badSize,   // refused: a negative size
  tooLong,   // more bytes than offered arrived
  tooShort,  // fileEnd came before the offered size
  writeFailed,
};

class FileTransfer : public std::enable_shared_from_this<FileTransfer> {
 public:
  struct Incoming {
    FileOffer offer;
    std::string tempURL;
    std::unique_ptr<WritableFile> handle;
    int64_t received = 0;
    TransferOrigin origin;
  };

  static std::shared_ptr<FileTransfer> create(std::shared_ptr<Folders> folders,
                                              std::shared_ptr<SerialQueue> serverQueue,
                                              std::shared_ptr<SerialQueue> filesQueue);

  // An incoming file is complete and flushed in the temporary file; the receiver moves or
  // removes it. Files queue.
  std::function<void(const FileOffer&, const std::string& tempURL, const TransferOrigin&)>
      onReceived;
  // An incoming file was refused or failed; its temporary file is already gone. Files queue.
  std::function<void(const FileOffer&, ReceiveFailure, const TransferOrigin&)> onReceiveFailed;
  // After each outgoing chunk was sent, and 1.0 when an outgoing file is complete. Server queue.
  std::function<void(const Uuid&, double)> onSendProgress;

  // Sends the file at `path` to the phone, named by its last path component. `completion` runs
  // once, on the server's queue, with the outcome. A link that goes away mid-file ends the
  // transfer without a completion.
  void send(const std::string& path,
            std::shared_ptr<MessageLink> link,
            std::function<void(SendOutcome)> completion);
  // fileOffer, fileChunk and fileEnd from the phone; anything undecodable is ignored. `origin`
  // is kept with the transfer an offer starts.
  void handle(MessageType type, ByteView payload, const TransferOrigin& origin = {});
  // Closes and deletes every incoming temporary file.
  void cancelAll();

  // Files queue.
  size_t incomingCount() const { return incoming_.size(); }
  // "kestrow-" + the id in upper-case text.
  static std::string temporaryName(const Uuid& id);

 private:
  struct Outgoing;
  FileTransfer(std::shared_ptr<Folders> folders,
               std::shared_ptr<SerialQueue> serverQueue,
               std::shared_ptr<SerialQueue> filesQueue);
  // Files queue.
  void open(const std::string& path,
            std::shared_ptr<MessageLink> link,
            std::function<void(SendOutcome)> completion);
  static void readNext(const std::shared_ptr<Outgoing>& state);
  void receiveOffer(ByteView payload, TransferOrigin origin);
  void receiveChunk(ByteView payload);
  void receiveEnd(ByteView payload);
  void refuse(const FileOffer& offer, ReceiveFailure failure, const TransferOrigin& origin);
  void fail(std::map<Uuid, Incoming>::iterator it, ReceiveFailure failure);
  void clearIncoming();
  int64_t bytesToCome() const;
  // Server queue.
  static void sendChunk(const std::shared_ptr<Outgoing>& state,
                        const Result<size_t, FsError>& chunk);

  std::shared_ptr<Folders> folders_;
  std::shared_ptr<SerialQueue> serverQueue_;
  std::shared_ptr<SerialQueue> filesQueue_;
  std::map<Uuid, Incoming> incoming_;
  std::atomic<int64_t> queuedChunkBytes_{0};
};

}  // namespace tavlio
