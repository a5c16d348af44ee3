#include "phone/phone_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/linux/posix/posix_io.h"
#include "services/files/file_names.h"

namespace tavlio {
namespace {

constexpr int kMaxNumber = 9999;
constexpr std::string_view kFallbackName = "file";

}  // namespace

std::string cleanReceivedName(std::string_view offered, size_t maxBytes) {
  // The host's rule for names from the other side (one visible component, repaired UTF-8, no
  // hidden file), plus what a name saved here must not have either: a backslash, another
  // system's separator; NUL, dropped like the other controls; spaces around the name.
  std::string text;
  text.reserve(offered.size());
  for (char c : offered) {
    if (c != '\0')
      text.push_back(c == '\\' ? '-' : c);
  }
  text = safeNameComponent(text, "", SIZE_MAX);
  size_t first = text.find_first_not_of(". ");
  if (first == std::string::npos)
    return std::string(kFallbackName);
  size_t last = text.find_last_not_of(' ');
  text = text.substr(first, last - first + 1);
  // Cut to fit keeping the extension, as the numbered names are.
  return numberedName(splitExtension(text), 1, maxBytes);
}

std::string numberedReceivedName(std::string_view cleaned, int n, size_t maxBytes) {
  return numberedName(splitExtension(cleaned), n, maxBytes);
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
