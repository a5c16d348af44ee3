// Small files that hold secrets or pins: read whole, written atomically with mode 0600 (temp file,
// fsync, rename, fsync of the folder). Plain functions; safe from any thread for distinct paths.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace tavlio {

enum class ReadStatus { ok, missing, failed };
struct FileContents {
  ReadStatus status = ReadStatus::failed;
  std::string data;
  std::string error;  // for failed
};

FileContents readWholeFile(const std::string& path);

// Creates the folder (and its parents) with mode 0700 where missing.
Result<void> makePrivateFolder(const std::string& path);

// Replaces `path` with `data` (mode 0600). On failure the old file is untouched.
Result<void> writeFileAtomically(const std::string& path, const std::string& data);

// Creates `path` with `data` (mode 0600) only if it does not exist yet; returns false (no error)
// when another file is already there, so an existing file is never overwritten.
Result<bool> createFileExclusively(const std::string& path, const std::string& data);

std::string parentFolder(const std::string& path);

}  // namespace tavlio
