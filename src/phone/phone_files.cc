#include "phone/phone_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/linux/posix/posix_io.h"

namespace tavlio {
namespace {

constexpr int kMaxNumber = 9999;
constexpr std::string_view kFallbackName = "file";

// Cuts `text` to at most `maxBytes` without splitting a UTF-8 sequence.
std::string cutUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes)
    return std::string(text);
  size_t end = maxBytes;
  while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80)
    --end;
  return std::string(text.substr(0, end));
}

struct Parts {
  std::string base;
  std::string extension;  // without the dot
};

Parts split(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
    return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

// base + suffix + "." + extension within maxBytes: the base gives way first, then the extension.
std::string assemble(const Parts& parts, const std::string& suffix, size_t maxBytes) {
  if (!parts.extension.empty()) {
    std::string tail = suffix + "." + parts.extension;
    if (tail.size() < maxBytes) {
      std::string base = cutUtf8(parts.base, maxBytes - tail.size());
      if (!base.empty())
        return base + tail;
    }
  }
  std::string whole = parts.extension.empty() ? parts.base : parts.base + "." + parts.extension;
  return cutUtf8(whole, maxBytes - suffix.size()) + suffix;
}

}  // namespace

std::string cleanReceivedName(std::string_view offered, size_t maxBytes) {
  std::string text;
  text.reserve(offered.size());
  for (size_t i = 0; i < offered.size(); ++i) {
    uint8_t b = uint8_t(offered[i]);
    if (b == '/' || b == '\\') {
      text.push_back('-');
      continue;
    }
    if (b < 0x20 || b == 0x7F)
      continue;
    if (b == 0xC2 && i + 1 < offered.size() && uint8_t(offered[i + 1]) >= 0x80 &&
        uint8_t(offered[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    text.push_back(char(b));
  }
  size_t first = text.find_first_not_of(". ");
  if (first == std::string::npos)
    return std::string(kFallbackName);
  size_t last = text.find_last_not_of(' ');
  text = text.substr(first, last - first + 1);
  return assemble(split(text), "", maxBytes);
}

std::string numberedReceivedName(std::string_view cleaned, int n, size_t maxBytes) {
  return assemble(split(cleaned), n > 1 ? " " + std::to_string(n) : std::string(), maxBytes);
}

std::string joinFolder(const std::string& folder, std::string_view name) {
  if (folder.empty())
    return std::string(name);
  if (folder.back() == '/')
    return folder + std::string(name);
  return folder + "/" + std::string(name);
}

Result<std::string> placeWithoutReplacing(const std::string& from,
                                          const std::string& folder,
                                          std::string_view cleaned) {
  int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0)
    return unexpected("cannot save " + joinFolder(folder, cleaned) + ": " + std::strerror(errno));
  auto placed = posix::placeNoReplace(from, dirFd, [&](int n) {
    return n <= kMaxNumber ? numberedReceivedName(cleaned, n) : std::string();
  });
  ::close(dirFd);
  if (placed)
    return joinFolder(folder, placed.value());
  if (placed.error() == EEXIST)
    return unexpected("cannot save " + std::string(cleaned) + " in " + folder +
                      ": every numbered name is taken");
  return unexpected("cannot save " + joinFolder(folder, cleaned) + ": " +
                    std::strerror(placed.error()));
}

}  // namespace tavlio
