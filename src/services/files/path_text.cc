/*
 * Splits, cleans and joins paths purely as text, so links are not followed and nothing has to
 * exist.
 */
#include "services/files/path_text.h"

#include <vector>

namespace tavlio {

std::string standardizePath(std::string_view path, std::string_view base) {
  // Joining with a base of "/" gives a doubled slash, which the loop drops as an empty part. The
  // parts are views into this string, so it must outlive them.
  std::string whole =
      path.starts_with('/') ? std::string(path) : std::string(base) + "/" + std::string(path);
  std::vector<std::string_view> parts;
  std::string_view rest = whole;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".")
      continue;
    // With nothing left to remove, ".." is ignored: "/a/../../b" becomes "/b".
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty())
    return "/";
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

std::string parentPath(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0)
    return "/";
  return std::string(path.substr(0, slash));
}

std::string lastPathComponent(std::string_view path) {
  // Stops at one character so that "/" survives and yields an empty name; "/a/b/" yields "b".
  while (path.size() > 1 && path.ends_with('/'))
    path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(last);
}

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // An empty folder is treated like "/", so the result starts with a slash either way.
  if (out.empty() || out.back() != '/')
    out += '/';
  out += name;
  return out;
}

}  // namespace tavlio
