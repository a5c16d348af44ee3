/*
 * Opens a regular file, announces it, and then sends it one chunk at a time. Each chunk's
 * completion callback starts the next read, so at most one chunk is outstanding and one buffer is
 * enough. The bytes are hashed as they are read, and the digest is handed out with the end of the
 * file. The descriptor is closed at the end of the file, on a read error or by the destructor, and
 * fd_ is -1 after the first two so that it is closed once.
 */
#include "phone/file_sender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "phone/background_sha256.h"
#include "phone/file_receiver.h"
#include "protocol/json_codec.h"
#include "protocol/records.h"

namespace tavlio {

struct FileSender::Hash {
  BackgroundSha256 sha256;
};

Result<std::shared_ptr<FileSender>> FileSender::open(const std::string& path,
                                                     std::string offeredName,
                                                     Send send) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return unexpected("cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The text is built before close(), which may overwrite errno.
    std::string error = "cannot read the size of " + path + ": " + std::strerror(errno);
    ::close(fd);
    return unexpected(error);
  }
  // A folder can be opened read-only too, so the kind has to be checked separately.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected(path + " is not a file (folders can't be sent)");
  }
  if (offeredName.empty()) {
    // "/tmp/a.txt" has its last slash at 4 and gives "a.txt"; a path without a slash is used
    // whole.
    size_t slash = path.find_last_of('/');
    offeredName = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  // The constructor is private, which rules out make_shared; pump() needs the object to be owned
  // by a shared_ptr for weak_from_this().
  return std::shared_ptr<FileSender>(
      new FileSender(fd, path, std::move(offeredName), int64_t(st.st_size), std::move(send)));
}

FileSender::FileSender(int fd, std::string path, std::string name, int64_t size, Send send)
    : fd_(fd),
      path_(std::move(path)),
      name_(std::move(name)),
      size_(size),
      send_(std::move(send)),
      hash_(std::make_unique<Hash>()) {}

FileSender::~FileSender() {
  if (fd_ >= 0)
    ::close(fd_);
}

void FileSender::start() {
  if (started_)
    return;
  started_ = true;
  send_(MessageType::fileOffer, encodeRecord(FileOffer{id_, name_, size_}), nullptr);
  pump();
}

void FileSender::pump() {
  // The payload is built in place, in one buffer reused for every chunk (the connection has
  // sealed a chunk's bytes before its send returns): the 16 id bytes, then the file's bytes read
  // behind them.
  constexpr size_t kIdBytes = 16;
  Bytes& payload = buffer_;
  if (payload.size() != kIdBytes + kPhoneFileChunkSize) {
    payload.resize(kIdBytes + kPhoneFileChunkSize);
    std::copy(id_.bytes().begin(), id_.bytes().end(), payload.begin());
  }
  size_t filled = 0;
  // read() may return less than asked, so this loops until the chunk is full or the file ends. A
  // file of 600,000 bytes goes out as 262,144, 262,144 and 75,712 bytes, and a fourth pass that
  // reads nothing sends fileEnd.
  while (filled < kPhoneFileChunkSize) {
    ssize_t n = ::read(fd_, payload.data() + kIdBytes + filled, kPhoneFileChunkSize - filled);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      std::string error = "cannot read " + path_ + ": " + std::strerror(errno);
      ::close(fd_);
      fd_ = -1;
      if (onFailed)
        onFailed(error);
      return;
    }
    if (n == 0)
      break;
    filled += size_t(n);
  }
  // An empty file gets here on the first pass: its fileOffer is followed directly by fileEnd.
  if (filled == 0) {
    ::close(fd_);
    fd_ = -1;
    send_(MessageType::fileEnd, encodeRecord(FileEnd{id_}), nullptr);
    std::string digest = hash_->sha256.finish();
    if (onDone)
      onDone(Done{id_, name_, sent_, digest});
    return;
  }
  hash_->sha256.update(ByteView(payload.data() + kIdBytes, filled));
  sent_ += int64_t(filled);
  ++chunks_;
  std::weak_ptr<FileSender> weak = weak_from_this();
  send_(MessageType::fileChunk, ByteView(payload.data(), kIdBytes + filled), [weak] {
    // Holding `self` keeps the sender alive through pump() even if onProgress drops the last other
    // owner.
    auto self = weak.lock();
    if (!self)
      return;
    if (self->onProgress)
      self->onProgress(self->sent_, self->size_);
    self->pump();
  });
}

}  // namespace tavlio
