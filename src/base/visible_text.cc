#include "base/visible_text.h"

namespace tavlio {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; advances i. Invalid bytes decode to U+FFFD one at a time.
char32_t decodeOne(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t length;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + length > s.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k < length; ++k) {
    uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool isHiddenCodePoint(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F))
    return true;  // C0, DEL, C1
  switch (cp) {
    case 0x00AD:  // soft hyphen
    case 0x034F:  // combining grapheme joiner
    case 0x061C:  // Arabic letter mark
    case 0x115F:  // Hangul fillers
    case 0x1160:
    case 0x180E:  // Mongolian vowel separator
    case 0x200B:  // zero-width space
    case 0x200E:  // left-to-right and right-to-left marks
    case 0x200F:
    case 0x2028:  // line and paragraph separators
    case 0x2029:
    case 0x3164:  // Hangul filler
    case 0xFEFF:  // zero-width no-break space (byte-order mark)
    case 0xFFA0:  // halfwidth Hangul filler
      return true;
    default:
      break;
  }
  if (cp >= 0x202A && cp <= 0x202E)
    return true;  // embeddings and overrides
  if (cp >= 0x2060 && cp <= 0x206F)
    return true;  // word joiner, invisible operators, isolates, deprecated format controls
  if (cp >= 0xFFF9 && cp <= 0xFFFB)
    return true;                          // interlinear annotation
  return cp >= 0xE0000 && cp <= 0xE007F;  // tags: invisible text that rides along
}

std::string visibleText(std::string_view text, size_t maxCodePoints) {
  std::string out;
  out.reserve(text.size());
  size_t kept = 0;
  size_t i = 0;
  while (i < text.size() && kept < maxCodePoints) {
    char32_t cp = decodeOne(text, i);
    if (isHiddenCodePoint(cp))
      continue;
    appendUtf8(out, cp);
    ++kept;
  }
  return out;
}

}  // namespace tavlio
