/*
 * Keeps one entry per offered id, holding an open temporary file and the sink that writes it, and
 * finds that entry again when chunks and the end arrive. Chunks are only queued to the sink; the
 * end waits for it, closes the descriptor and then gives the file its final name. An entry leaves
 * the map when it is saved, fails, is cancelled or is offered again, and except when saved its
 * temporary file is unlinked first. Messages that don't decode or name an unknown id are ignored.
 */
#include "phone/file_receiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "phone/background_file_sink.h"
#include "phone/phone_files.h"
#include "protocol/json_codec.h"
#include "protocol/payloads.h"

namespace tavlio {

// The high half of a byte comes first: 0xAF gives 175 >> 4 = 10 and 175 & 15 = 15, so "af". The
// result has 2n characters, and n = 0 gives an empty string.
std::string hexDigest(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

struct FileReceiver::Incoming {
  FileOffer offer;
  std::string tempPath;
  int fd = -1;
  int64_t received = 0;
  std::unique_ptr<BackgroundFileSink> sink;  // writes and hashes off the phone's queue
  ~Incoming() {
    sink.reset();  // before the descriptor closes under it
    if (fd >= 0)
      ::close(fd);
  }
};

FileReceiver::FileReceiver(std::string folder)
    : folder_(folder.empty() ? std::string(".") : std::move(folder)) {}

FileReceiver::~FileReceiver() {
  cancelAll();
}

std::string FileReceiver::temporaryPath(const Uuid& id) const {
  return joinFolder(folder_, ".tavlio-" + id.string() + ".part");
}

bool FileReceiver::handle(MessageType type, ByteView payload) {
  switch (type) {
    case MessageType::fileOffer:
      offer(payload);
      return true;
    case MessageType::fileChunk:
      chunk(payload);
      return true;
    case MessageType::fileEnd:
      end(payload);
      return true;
    default:
      return false;
  }
}

void FileReceiver::offer(ByteView payload) {
  auto offer = decodeRecord<FileOffer>(payload);
  if (!offer)
    return;
  if (auto old = incoming_.find(offer->id); old != incoming_.end()) {
    // The same id offered again starts over.
    ::unlink(old->second->tempPath.c_str());
    incoming_.erase(old);
  }
  auto in = std::make_unique<Incoming>();
  in->offer = *offer;
  in->tempPath = temporaryPath(offer->id);
  ::unlink(in->tempPath.c_str());  // a leftover of an earlier run with this id
  // O_EXCL makes this fail rather than write into something that appeared at the path after the
  // unlink.
  in->fd = ::open(in->tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (in->fd < 0) {
    if (onFailed)
      onFailed(*offer, "cannot create " + in->tempPath + ": " + std::strerror(errno));
    return;
  }
  in->sink = std::make_unique<BackgroundFileSink>(in->fd);
  // A separate copy, so the callback may call cancelAll() and still read the offer it was given.
  FileOffer announced = in->offer;
  incoming_[offer->id] = std::move(in);
  if (onOffer)
    onOffer(announced);
}

void FileReceiver::chunk(ByteView payload) {
  auto chunk = decodeFileChunk(payload);
  if (!chunk)
    return;
  auto it = incoming_.find(chunk->id);
  if (it == incoming_.end())
    return;
  Incoming& in = *it->second;
  // Writing happens off this queue, so a failed write is noticed here on a later chunk, or by
  // finish() in end() when no chunk follows.
  if (auto error = in.sink->error())
    return fail(it, "cannot write " + in.tempPath + ": " + *error);
  in.sink->write(chunk->data);
  // Counts bytes handed to the sink, which may not have been written yet.
  in.received += int64_t(chunk->data.size());
  if (onProgress)
    onProgress(in.offer, in.received);
}

void FileReceiver::end(ByteView payload) {
  auto end = decodeRecord<FileEnd>(payload);
  if (!end)
    return;
  auto it = incoming_.find(end->id);
  if (it == incoming_.end())
    return;
  Incoming& in = *it->second;
  // Every byte written and flushed: nothing is announced as saved before it is on the disk.
  BackgroundFileSink::Finished finished = in.sink->finish();
  in.sink.reset();
  if (finished.error)
    return fail(it, "cannot write " + in.tempPath + ": " + *finished.error);
  // Taken out of the entry first: close() is tried once, and the destructor must not close the
  // same number again even if it fails.
  int fd = in.fd;
  in.fd = -1;
  if (::close(fd) != 0)
    return fail(it, "cannot write " + in.tempPath + ": " + std::strerror(errno));
  auto placed = placeWithoutReplacing(in.tempPath, folder_, cleanReceivedName(in.offer.name));
  if (!placed)
    return fail(it, placed.error());
  // Filled before the erase, which destroys the entry that `in` refers to; fail() copies its offer
  // for the same reason.
  ReceivedFile saved{in.offer, placed.value(), in.received, finished.sha256};
  incoming_.erase(it);
  if (onSaved)
    onSaved(saved);
}

void FileReceiver::fail(std::map<Uuid, std::unique_ptr<Incoming>>::iterator it,
                        const std::string& error) {
  FileOffer offer = it->second->offer;
  ::unlink(it->second->tempPath.c_str());
  incoming_.erase(it);
  if (onFailed)
    onFailed(offer, error);
}

void FileReceiver::cancelAll() {
  for (auto& [id, in] : incoming_)
    ::unlink(in->tempPath.c_str());
  incoming_.clear();
}

}  // namespace tavlio
