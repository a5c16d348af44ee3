// Turning names from the phone (offered file names, device names) into single, visible path
// components, and numbering them when the name is taken.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavlio {

inline constexpr size_t kMaxNameBytes = 255;

// One path component from `raw`: "/" and NUL become "-", invalid UTF-8 is repaired, control
// characters and the invisible and bidirectional format characters are removed (visibleText),
// leading dots are dropped (no hidden files, no "." or ".."), and the result is cut to
// `maxBytes` on a character boundary. An empty result gives `fallback`.
std::string safeNameComponent(std::string_view raw,
                              std::string_view fallback,
                              size_t maxBytes = kMaxNameBytes);

struct NameParts {
  std::string base;
  std::string extension;  // without the dot; empty when the name has none
};
// "photo.jpg" → {"photo", "jpg"}; "archive.tar.gz" → {"archive.tar", "gz"}; "notes" → {"notes",
// ""}; a name ending in a dot has no extension.
NameParts splitExtension(std::string_view name);

// The n-th candidate for a name: n = 1 is the name itself, then "base 2.ext", "base 3.ext" (or
// "base 2" without extension). The base is shortened on a character boundary so that the whole
// name fits `maxBytes`.
std::string numberedName(const NameParts& parts, int n, size_t maxBytes = kMaxNameBytes);

}  // namespace tavlio
