#include "services/files/file_names.h"

#include <cstdint>

#include "base/visible_text.h"
#include "base/utf8_text.h"

namespace tavlio {

std::string safeNameComponent(std::string_view raw, std::string_view fallback, size_t maxBytes) {
  std::string text(raw);
  for (char& c : text) {
    if (c == '/' || c == '\0')
      c = '-';
  }
  // The same cleaning as the names shown on this computer: no controls, no bidirectional
  // overrides or other invisible characters that would disguise the name.
  text = visibleText(text);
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
