#include "platform/linux/xdg/posix_files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/posix/posix_io.h"

namespace tavlio {

FsError fsErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FsError::notFound;
    case EEXIST:
    case ENOTEMPTY:
      return FsError::exists;
    case EACCES:
    case EPERM:
    case ELOOP:  // a link where none may be followed
      return FsError::permission;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FsError::noSpace;
    case EISDIR:
      return FsError::isDirectory;
    default:
      return FsError::io;
  }
}

Result<void, FsError> writeAll(int fd, ByteView data) {
  if (int error = posix::writeAll(fd, data.data(), data.size()); error != 0)
    return unexpected(fsErrorFromErrno(error));
  return {};
}

namespace {

class PosixReadable : public ReadableFile {
 public:
  PosixReadable(int fd, std::optional<int64_t> size) : fd_(fd), size_(size) {}
  ~PosixReadable() override { ::close(fd_); }
  std::optional<int64_t> size() const override { return size_; }
  Result<Bytes, FsError> read(size_t max) override {
    Bytes out(max);
    auto filled = readInto(out.data(), max);
    if (!filled.ok())
      return unexpected(filled.error());
    out.resize(filled.value());
    return out;
  }
  Result<size_t, FsError> readInto(uint8_t* out, size_t max) override {
    size_t filled = 0;
    // Fill the whole chunk unless the file ends, so chunks stay full-sized.
    while (filled < max) {
      ssize_t n = ::read(fd_, out + filled, max - filled);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        if (filled > 0)
          break;
        return unexpected(fsErrorFromErrno(errno));
      }
      if (n == 0)
        break;
      filled += size_t(n);
    }
    return filled;
  }

 private:
  int fd_;
  std::optional<int64_t> size_;
};

// Starts writing back each 8 MiB as soon as it is written, so the flush at close has little left
// to do. It does not wait for that write-back: waiting made a 128 MiB receive take 1.9 s instead
// of 0.7 s here, the kernel's own throttling bounds the dirty pages.
constexpr off_t kWriteBackWindow = off_t(8) << 20;

class PosixWritable : public WritableFile {
 public:
  explicit PosixWritable(int fd) : fd_(fd) {}
  ~PosixWritable() override { close(); }
  Result<void, FsError> write(ByteView data) override {
    if (fd_ < 0)
      return unexpected(FsError::io);
    auto written = writeAll(fd_, data);
    if (!written.ok())
      return written;
    written_ += off_t(data.size());
    if (written_ - flushed_ >= kWriteBackWindow) {
      sync_file_range(fd_, flushed_, written_ - flushed_, SYNC_FILE_RANGE_WRITE);
      flushed_ = written_;
    }
    return {};
  }
  Result<void, FsError> close() override {
    if (fd_ < 0)
      return {};
    int synced = ::fsync(fd_);
    int syncError = errno;
    int closed = ::close(fd_);
    int closeError = errno;
    fd_ = -1;
    if (synced != 0)
      return unexpected(fsErrorFromErrno(syncError));
    if (closed != 0 && closeError != EINTR)
      return unexpected(fsErrorFromErrno(closeError));
    return {};
  }

 private:
  int fd_;
  off_t written_ = 0;
  off_t flushed_ = 0;  // writing back has been started up to here
};

}  // namespace

std::unique_ptr<ReadableFile> makePosixReadable(int fd, std::optional<int64_t> size) {
  return std::make_unique<PosixReadable>(fd, size);
}

std::unique_ptr<WritableFile> makePosixWritable(int fd) {
  return std::make_unique<PosixWritable>(fd);
}

}  // namespace tavlio
