// Names for files the phone receives: a name offered by the host becomes one visible path
// component, numbered "name 2.ext", "name 3.ext" ... when taken, and is placed in its folder
// without ever replacing a file that is there. Pure functions apart from placeWithoutReplacing,
// which touches the file system; all are safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavlio {

inline constexpr size_t kMaxReceivedNameBytes = 255;

// One path component from a name the host offered: "/" and "\" become "-", control characters
// (C0, DEL, C1) are removed, leading dots and spaces and trailing spaces are dropped (no hidden
// files, no "." or ".."), and the result is cut to `maxBytes` on a character boundary, keeping
// the extension. An empty result is "file".
std::string cleanReceivedName(std::string_view offered, size_t maxBytes = kMaxReceivedNameBytes);

// The n-th candidate for a cleaned name: n = 1 is the name itself, then "base 2.ext" (or "base 2"
// for a name without extension). Stays within `maxBytes`.
std::string numberedReceivedName(std::string_view cleaned,
                                 int n,
                                 size_t maxBytes = kMaxReceivedNameBytes);

// Moves the file at `from` into `folder` under the first free candidate of `cleaned`, never
// replacing an existing file (the check and the move are one step). Returns the final path.
Result<std::string> placeWithoutReplacing(const std::string& from,
                                          const std::string& folder,
                                          std::string_view cleaned);

// "a/b" joined; `folder` may end in "/".
std::string joinFolder(const std::string& folder, std::string_view name);

}  // namespace tavlio
