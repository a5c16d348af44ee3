#include "services/files/file_transfer.h"

#include <algorithm>

#include "protocol/json_codec.h"
#include "services/files/file_chunk.h"
#include "services/files/path_text.h"

namespace tavlio {

// One outgoing file. Its fields are used on one queue at a time: the file on the files queue,
// the link and the counters on the server's queue, handed over with each hop.
struct FileTransfer::Outgoing {
  std::weak_ptr<FileTransfer> engine;
  std::shared_ptr<SerialQueue> serverQueue, filesQueue;
  std::shared_ptr<MessageLink> link;
  std::unique_ptr<ReadableFile> file;
  Uuid id;
  int64_t size = 0;
  int64_t sent = 0;
  std::function<void(SendOutcome)> completion;
  // One chunk's payload, reused for every chunk: the 16 id bytes, then the file's bytes read in
  // behind them. Filled on the files queue, sent on the server's, never both at once.
  Bytes chunk;
};

std::shared_ptr<FileTransfer> FileTransfer::create(std::shared_ptr<Folders> folders,
                                                   std::shared_ptr<SerialQueue> serverQueue,
                                                   std::shared_ptr<SerialQueue> filesQueue) {
  return std::shared_ptr<FileTransfer>(
      new FileTransfer(std::move(folders), std::move(serverQueue), std::move(filesQueue)));
}

FileTransfer::FileTransfer(std::shared_ptr<Folders> folders,
                           std::shared_ptr<SerialQueue> serverQueue,
                           std::shared_ptr<SerialQueue> filesQueue)
    : folders_(std::move(folders)),
      serverQueue_(std::move(serverQueue)),
      filesQueue_(std::move(filesQueue)) {}

std::string FileTransfer::temporaryName(const Uuid& id) {
  return "kestrow-" + id.string();
}

void FileTransfer::send(const std::string& path,
                        std::shared_ptr<MessageLink> link,
                        std::function<void(SendOutcome)> completion) {
  filesQueue_->async([self = shared_from_this(), path, link = std::move(link),
                      completion = std::move(completion)]() mutable {
    self->open(path, std::move(link), std::move(completion));
  });
}

void FileTransfer::open(const std::string& path,
                        std::shared_ptr<MessageLink> link,
                        std::function<void(SendOutcome)> completion) {
  auto opened = folders_->openRead(path);
  std::optional<int64_t> size;
  if (opened.ok())
    size = opened.value()->size();
  if (!size) {
    SendOutcome outcome = !opened.ok() && opened.error() == FsError::notRegular
                              ? SendOutcome::notRegular
                              : SendOutcome::notOpened;
    serverQueue_->async([completion = std::move(completion), outcome] {
      if (completion)
        completion(outcome);
    });
    return;
  }
  auto state = std::make_shared<Outgoing>();
  state->engine = weak_from_this();
  state->serverQueue = serverQueue_;
  state->filesQueue = filesQueue_;
  state->link = std::move(link);
  state->file = std::move(opened.value());
  state->id = Uuid::random();
  state->size = *size;
  state->completion = std::move(completion);
  state->chunk.resize(kFileChunkIdBytes + kFileChunkSize);
  std::copy(state->id.bytes().begin(), state->id.bytes().end(), state->chunk.begin());
  serverQueue_->async(
      [state, offer = encodeRecord(FileOffer{state->id, lastPathComponent(path), state->size})] {
        state->link->send(MessageType::fileOffer, offer, nullptr);
      });
  readNext(state);
}

void FileTransfer::readNext(const std::shared_ptr<Outgoing>& state) {
  auto chunk = state->file->readInto(state->chunk.data() + kFileChunkIdBytes, kFileChunkSize);
  if (!chunk.ok() || chunk.value() == 0)
    state->file.reset();
  state->serverQueue->async([state, chunk = std::move(chunk)] { sendChunk(state, chunk); });
}

void FileTransfer::sendChunk(const std::shared_ptr<Outgoing>& state,
                             const Result<size_t, FsError>& chunk) {
  if (!chunk.ok()) {
    // Not the end of the file: no fileEnd, so the phone never takes a cut-off file as whole.
    state->link.reset();
    if (auto completion = std::move(state->completion))
      completion(SendOutcome::readFailed);
    return;
  }
  if (chunk.value() == 0) {
    state->link->send(MessageType::fileEnd, encodeRecord(FileEnd{state->id}), nullptr);
    if (auto engine = state->engine.lock(); engine && engine->onSendProgress)
      engine->onSendProgress(state->id, 1.0);
    state->link.reset();
    if (auto completion = std::move(state->completion))
      completion(SendOutcome::sent);
    return;
  }
  state->sent += int64_t(chunk.value());
  double fraction =
      state->size < 1 ? 1.0 : std::min(1.0, double(state->sent) / double(state->size));
  // The completion holds the transfer: when the link drops it, the file closes with it.
  state->link->send(MessageType::fileChunk,
                    ByteView(state->chunk.data(), kFileChunkIdBytes + chunk.value()),
                    [state, fraction] {
                      if (auto engine = state->engine.lock(); engine && engine->onSendProgress)
                        engine->onSendProgress(state->id, fraction);
                      state->filesQueue->async([state] { readNext(state); });
                    });
}

void FileTransfer::handle(MessageType type, ByteView payload, const TransferOrigin& origin) {
  auto self = shared_from_this();
  switch (type) {
    case MessageType::fileOffer:
      filesQueue_->async([self, payload = Bytes(payload.begin(), payload.end()), origin] {
        self->receiveOffer(payload, origin);
      });
      break;
    case MessageType::fileChunk: {
      int64_t size = int64_t(payload.size());
      // A disk slower than the phone: wait here for the files queue rather than hold an
      // unbounded backlog of chunks in memory.
      if (queuedChunkBytes_.fetch_add(size) + size > kMaxQueuedChunkBytes &&
          !filesQueue_->isCurrent())
        filesQueue_->sync([] {});
      filesQueue_->async([self, payload = Bytes(payload.begin(), payload.end()), size] {
        self->receiveChunk(payload);
        self->queuedChunkBytes_.fetch_sub(size);
      });
      break;
    }
    case MessageType::fileEnd:
      filesQueue_->async([self, payload = Bytes(payload.begin(), payload.end())] {
        self->receiveEnd(payload);
      });
      break;
    default:
      break;
  }
}

int64_t FileTransfer::bytesToCome() const {
  int64_t total = 0;
  for (const auto& [id, entry] : incoming_)
    total += std::max<int64_t>(0, entry.offer.size - entry.received);
  return total;
}

void FileTransfer::receiveOffer(ByteView payload, TransferOrigin origin) {
  auto offer = decodeRecord<FileOffer>(payload);
  if (!offer)
    return;
  // A repeated id replaces the earlier transfer, whose partial file goes.
  if (auto it = incoming_.find(offer->id); it != incoming_.end()) {
    it->second.handle->close();
    folders_->remove(it->second.tempURL);
    incoming_.erase(it);
  }
  if (offer->size < 0)
    return refuse(*offer, ReceiveFailure::badSize, origin);
  if (incoming_.size() >= kMaxIncomingTransfers)
    return refuse(*offer, ReceiveFailure::tooMany, origin);
  if (auto space = folders_->incomingSpace()) {
    int64_t margin = std::min(kMaxSpaceMargin, space->total / 20);
    if (offer->size > space->available - margin - bytesToCome())
      return refuse(*offer, ReceiveFailure::noSpace, origin);
  }
  auto created = folders_->createIncoming(temporaryName(offer->id));
  if (!created.ok())
    return refuse(*offer, ReceiveFailure::writeFailed, origin);
  incoming_[offer->id] = Incoming{*offer, std::move(created.value().path),
                                  std::move(created.value().file), 0, std::move(origin)};
}

void FileTransfer::refuse(const FileOffer& offer,
                          ReceiveFailure failure,
                          const TransferOrigin& origin) {
  if (onReceiveFailed)
    onReceiveFailed(offer, failure, origin);
}

void FileTransfer::receiveChunk(ByteView payload) {
  auto chunk = parseFileChunk(payload);
  if (!chunk)
    return;
  auto it = incoming_.find(chunk->id);
  if (it == incoming_.end())
    return;
  if (chunk->data.empty())
    return;
  // More than was offered: the file is not what the phone said it would be.
  if (int64_t(chunk->data.size()) > it->second.offer.size - it->second.received)
    return fail(it, ReceiveFailure::tooLong);
  if (auto written = it->second.handle->write(chunk->data); !written.ok())
    return fail(it, written.error() == FsError::noSpace ? ReceiveFailure::noSpace
                                                        : ReceiveFailure::writeFailed);
  it->second.received += int64_t(chunk->data.size());
}

void FileTransfer::receiveEnd(ByteView payload) {
  auto end = decodeRecord<FileEnd>(payload);
  if (!end)
    return;
  auto it = incoming_.find(end->id);
  if (it == incoming_.end())
    return;
  if (it->second.received != it->second.offer.size)
    return fail(it, ReceiveFailure::tooShort);
  // Closing flushes to the disk; a failure there (a full disk) loses the file like a write error.
  if (auto closed = it->second.handle->close(); !closed.ok())
    return fail(it, closed.error() == FsError::noSpace ? ReceiveFailure::noSpace
                                                       : ReceiveFailure::writeFailed);
  FileOffer offer = std::move(it->second.offer);
  std::string tempURL = std::move(it->second.tempURL);
  TransferOrigin origin = std::move(it->second.origin);
  incoming_.erase(it);
  if (onReceived)
    onReceived(offer, tempURL, origin);
}

void FileTransfer::fail(std::map<Uuid, Incoming>::iterator it, ReceiveFailure failure) {
  it->second.handle->close();
  folders_->remove(it->second.tempURL);
  FileOffer offer = std::move(it->second.offer);
  TransferOrigin origin = std::move(it->second.origin);
  incoming_.erase(it);
  refuse(offer, failure, origin);
}

void FileTransfer::cancelAll() {
  filesQueue_->async([self = shared_from_this()] { self->clearIncoming(); });
}

void FileTransfer::clearIncoming() {
  auto incoming = std::move(incoming_);
  incoming_.clear();
  for (auto& [id, entry] : incoming) {
    entry.handle->close();
    folders_->remove(entry.tempURL);
  }
}

}  // namespace tavlio
