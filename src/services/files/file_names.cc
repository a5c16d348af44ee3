#include "services/files/file_names.h"

#include <cstdint>

#include "services/files/utf8_text.h"

namespace tavlio {
namespace {

// Removes C0 controls (NUL and "/" were replaced before), DEL and the C1 controls U+0080–U+009F.
std::string withoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t b = uint8_t(text[i]);
    if (b < 0x20 || b == 0x7F)
      continue;
    if (b == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 &&
        uint8_t(text[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    out.push_back(char(b));
  }
  return out;
}

}  // namespace

std::string safeNameComponent(std::string_view raw, std::string_view fallback, size_t maxBytes) {
  std::string text(raw);
  for (char& c : text) {
    if (c == '/' || c == '\0')
      c = '-';
  }
  text = withoutControls(repairUtf8(text));
  size_t firstVisible = text.find_first_not_of('.');
  text = firstVisible == std::string::npos ? std::string() : text.substr(firstVisible);
  text = truncateUtf8(text, maxBytes);
  if (text.empty())
    return truncateUtf8(fallback, maxBytes);
  return text;
}

NameParts splitExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
    return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string numberedName(const NameParts& parts, int n, size_t maxBytes) {
  std::string number = n > 1 ? " " + std::to_string(n) : std::string();
  if (!parts.extension.empty()) {
    std::string suffix = number + "." + parts.extension;
    if (suffix.size() < maxBytes) {
      std::string base = truncateUtf8(parts.base, maxBytes - suffix.size());
      if (!base.empty())
        return base + suffix;
    }
  }
  // No extension, or one too long to keep beside any base: it stays part of the base and is cut
  // with it.
  std::string whole = parts.extension.empty() ? parts.base : parts.base + "." + parts.extension;
  return truncateUtf8(whole, maxBytes - number.size()) + number;
}

}  // namespace tavlio
