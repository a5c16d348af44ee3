// Text from the phone made safe to show and to use as a name: invalid UTF-8 repaired, and the
// characters that are invisible or reorder what is shown (controls, bidirectional marks,
// embeddings, overrides and isolates, zero-width spaces, byte-order marks and the like) removed.
// The joiners U+200C/U+200D stay: scripts and emoji sequences need them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavlio {

// True for a code point that is removed from shown text.
bool isHiddenCodePoint(char32_t cp);

// `text` with every invalid byte replaced by U+FFFD and hidden code points removed, cut after
// `maxCodePoints` kept code points.
std::string visibleText(std::string_view text, size_t maxCodePoints = SIZE_MAX);

}  // namespace tavlio
