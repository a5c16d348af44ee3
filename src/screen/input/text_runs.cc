/*
 * Converts typed text between UTF-8, UTF-16 and code points and cuts it into runs. The conversions
 * replace bad input with U+FFFD and carry on, so they have no failure result. The cutting works on
 * UTF-16 units and keeps surrogate pairs whole.
 */
#include "screen/input/text_runs.h"

#include <algorithm>

namespace tavlio {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// For U+1F600 the offset is 0xF600: the top ten bits, 0x3D, give 0xD83D and the low ten, 0x200,
// give 0xDE00.
void appendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(char16_t(cp));
  } else {
    cp -= 0x10000;
    out.push_back(char16_t(0xD800 + (cp >> 10)));
    out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // The byte count is enough room: a sequence of one to three bytes gives one unit, and one of
  // four bytes gives two.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
      out.push_back(char16_t(kReplacement));
      ++i;
      continue;
    }
    size_t consumed = 1;
    bool ok = true;
    for (; consumed < length; ++consumed) {
      if (i + consumed >= text.size() ||
          (static_cast<unsigned char>(text[i + consumed]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + consumed]) & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80. For the cut sequence E2
    // 82 41, consumed is 2, so one U+FFFD is written and 41 is then read as "A".
    if (!ok || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(char16_t(kReplacement));
      i += consumed;  // resynchronise at the first byte that did not continue the sequence
      continue;
    }
    appendUtf16(out, cp);
    i += length;
  }
  return out;
}

std::vector<std::u16string> splitTextRuns(const std::u16string& text, size_t maxUnits) {
  std::vector<std::u16string> runs;
  if (maxUnits < 2)
    maxUnits = 2;  // a pair must fit in one run
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.size(), start + maxUnits);
    // With 16 units a run and a pair at indexes 15 and 16, the first run gets 15 units. As
    // maxUnits is at least 2, the shortened run still holds one unit and the loop moves on.
    if (end < text.size() && isHighSurrogate(text[end - 1]) && isLowSurrogate(text[end]))
      --end;
    runs.push_back(text.substr(start, end - start));
    start = end;
  }
  return runs;
}

std::u32string utf16ToCodePoints(const std::u16string& text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (isHighSurrogate(u) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      out.push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
      out.push_back(kReplacement);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

}  // namespace tavlio
