#include "services/files/file_transfer.h"

#include <algorithm>

#include "protocol/json_codec.h"
#include "services/files/file_chunk.h"
#include "services/files/path_text.h"

namespace tavlio {

struct FileTransfer::Outgoing {
  std::weak_ptr<FileTransfer> engine;
  std::shared_ptr<MessageLink> link;
  std::unique_ptr<ReadableFile> file;
  Uuid id;
  int64_t size = 0;
  int64_t sent = 0;
  std::function<void(bool)> completion;
  bool pumping = false;  // inside pump(): a completion that arrives at once continues the loop
  bool again = false;
};

std::shared_ptr<FileTransfer> FileTransfer::create(std::shared_ptr<Folders> folders) {
  return std::shared_ptr<FileTransfer>(new FileTransfer(std::move(folders)));
}

std::string FileTransfer::temporaryName(const Uuid& id) {
  return "kestrow-" + id.string();
}

void FileTransfer::send(const std::string& path,
                        std::shared_ptr<MessageLink> link,
                        std::function<void(bool)> completion) {
  auto opened = folders_->openRead(path);
  if (!opened.ok()) {
    if (completion)
      completion(false);
    return;
  }
  std::optional<int64_t> size = opened.value()->size();
  if (!size) {
    if (completion)
      completion(false);
    return;
  }
  auto state = std::make_shared<Outgoing>();
  state->engine = weak_from_this();
  state->link = std::move(link);
  state->file = std::move(opened.value());
  state->id = Uuid::random();
  state->size = *size;
  state->completion = std::move(completion);
  state->link->send(MessageType::fileOffer,
                    encodeRecord(FileOffer{state->id, lastPathComponent(path), state->size}),
                    nullptr);
  pump(state);
}

void FileTransfer::pump(const std::shared_ptr<Outgoing>& state) {
  state->pumping = true;
  do {
    state->again = false;
    auto chunk = state->file->read(kFileChunkSize);
    // A read error ends the file like its end: fileEnd marks the real end.
    if (!chunk.ok() || chunk.value().empty()) {
      state->file.reset();
      state->link->send(MessageType::fileEnd, encodeRecord(FileEnd{state->id}), nullptr);
      if (auto engine = state->engine.lock(); engine && engine->onSendProgress)
        engine->onSendProgress(state->id, 1.0);
      state->pumping = false;
      if (auto completion = std::move(state->completion))
        completion(true);
      return;
    }
    state->sent += int64_t(chunk.value().size());
    double fraction =
        state->size < 1 ? 1.0 : std::min(1.0, double(state->sent) / double(state->size));
    // The completion holds the transfer: when the link drops it, the file closes with it.
    state->link->send(MessageType::fileChunk, makeFileChunk(state->id, chunk.value()),
                      [state, fraction] {
                        if (auto engine = state->engine.lock(); engine && engine->onSendProgress)
                          engine->onSendProgress(state->id, fraction);
                        if (state->pumping)
                          state->again = true;
                        else
                          pump(state);
                      });
  } while (state->again);
  state->pumping = false;
}

void FileTransfer::handle(MessageType type, ByteView payload) {
  switch (type) {
    case MessageType::fileOffer:
      receiveOffer(payload);
      break;
    case MessageType::fileChunk:
      receiveChunk(payload);
      break;
    case MessageType::fileEnd:
      receiveEnd(payload);
      break;
    default:
      break;
  }
}

void FileTransfer::receiveOffer(ByteView payload) {
  auto offer = decodeRecord<FileOffer>(payload);
  if (!offer)
    return;
  // A repeated id replaces the earlier transfer, whose partial file goes.
  if (auto it = incoming_.find(offer->id); it != incoming_.end()) {
    it->second.handle->close();
    folders_->remove(it->second.tempURL);
    incoming_.erase(it);
  }
  auto created = folders_->createIncoming(temporaryName(offer->id));
  if (!created.ok())
    return;
  incoming_[offer->id] =
      Incoming{*offer, std::move(created.value().path), std::move(created.value().file), 0};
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
  if (auto written = it->second.handle->write(chunk->data); !written.ok()) {
    fail(it, written.error());
    return;
  }
  it->second.received += int64_t(chunk->data.size());
}

void FileTransfer::receiveEnd(ByteView payload) {
  auto end = decodeRecord<FileEnd>(payload);
  if (!end)
    return;
  auto it = incoming_.find(end->id);
  if (it == incoming_.end())
    return;
  // Closing flushes to the disk; a failure there (a full disk) loses the file like a write error.
  if (auto closed = it->second.handle->close(); !closed.ok()) {
    fail(it, closed.error());
    return;
  }
  FileOffer offer = std::move(it->second.offer);
  std::string tempURL = std::move(it->second.tempURL);
  incoming_.erase(it);
  if (onReceived)
    onReceived(offer, tempURL);
}

void FileTransfer::fail(std::map<Uuid, Incoming>::iterator it, FsError error) {
  it->second.handle->close();
  folders_->remove(it->second.tempURL);
  FileOffer offer = std::move(it->second.offer);
  incoming_.erase(it);
  if (onReceiveFailed)
    onReceiveFailed(offer, error);
}

void FileTransfer::cancelAll() {
  auto incoming = std::move(incoming_);
  incoming_.clear();
  for (auto& [id, entry] : incoming) {
    entry.handle->close();
    folders_->remove(entry.tempURL);
  }
}

}  // namespace tavlio
