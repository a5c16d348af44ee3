// ReadableFile and WritableFile over POSIX file descriptors, and errno → FsError.
#pragma once

#include <memory>

#include "platform/folders.h"

namespace tavlio {

FsError fsErrorFromErrno(int error);
// Takes ownership of `fd`.
std::unique_ptr<ReadableFile> makePosixReadable(int fd, std::optional<int64_t> size);
// Takes ownership of `fd`; close() flushes to the disk (fsync) before closing.
std::unique_ptr<WritableFile> makePosixWritable(int fd);
// Writes all of `data` to `fd`.
Result<void, FsError> writeAll(int fd, ByteView data);

}  // namespace tavlio
