// UTF-8 to UTF-16 conversion and the cutting of typed text into short runs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavlio {

// Ill-formed UTF-8 (a stray byte, an overlong or surrogate encoding, a cut sequence) becomes
// U+FFFD for each bad sequence.
std::u16string utf8ToUtf16(std::string_view text);

// Consecutive runs of at most `maxUnits` UTF-16 code units. A surrogate pair is never split
// across two runs: a run that would end between its halves ends before the pair instead.
std::vector<std::u16string> splitTextRuns(const std::u16string& text, size_t maxUnits = 16);

// The code points of UTF-16 text; a lone surrogate becomes U+FFFD.
std::u32string utf16ToCodePoints(const std::u16string& text);

}  // namespace tavlio
