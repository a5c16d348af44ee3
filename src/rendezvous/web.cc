/*
 * Looks up query items, builds JSON error replies and splits request targets. Targets are cut at
 * their separators first and each piece is decoded afterwards, so an escaped separator stays
 * ordinary data.
 */
#include "rendezvous/web.h"

#include <nlohmann/json.hpp>

namespace tavlio::rendezvous {

std::optional<std::string> WebRequest::item(const std::string& name) const {
  for (const auto& [key, value] : query)
    if (key == name)
      return value;
  return std::nullopt;
}

WebResponse WebResponse::error(int status, const std::string& reason) {
  // Building through the JSON library escapes quotes in the reason; dump() throws on invalid
  // UTF-8, so the reason must be valid.
  return WebResponse{status, nlohmann::json{{"error", reason}}.dump(), "application/json"};
}

}  // namespace tavlio::rendezvous

namespace tavlio::rendezvous {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool decode(std::string_view in, bool plusIsSpace, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Both hex digits must be present: "%4" at the end is refused.
      if (i + 2 >= in.size())
        return false;
      int hi = hexValue(in[i + 1]);
      int lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0)
        return false;
      // "%2F" gives 2 * 16 + 15 = 47, a slash. An escaped plus, "%2B", stays a plus because the
      // space rule is in the other branch.
      c = char(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      c = ' ';
    }
    // Tested after decoding, so a raw NUL and "%00" are both refused.
    if (c == '\0')
      return false;
    out->push_back(c);
  }
  return true;
}

}  // namespace

// On false the outputs may be partly filled, so callers must not use them.
bool parseTarget(const std::string& target,
                 std::string* path,
                 std::vector<std::pair<std::string, std::string>>* query) {
  if (target.empty() || target[0] != '/')
    return false;
  size_t mark = target.find('?');
  std::string_view rawPath = std::string_view(target).substr(0, mark);
  if (!decode(rawPath, false, path))
    return false;
  query->clear();
  if (mark == std::string::npos)
    return true;
  std::string_view rest = std::string_view(target).substr(mark + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Empty items are skipped and a missing "=" means an empty value: "a=1&&b" gives a with 1 and
    // b with nothing.
    if (item.empty())
      continue;
    size_t eq = item.find('=');
    std::string key, value;
    if (!decode(item.substr(0, eq), true, &key))
      return false;
    if (eq != std::string_view::npos && !decode(item.substr(eq + 1), true, &value))
      return false;
    query->emplace_back(std::move(key), std::move(value));
  }
  return true;
}

}  // namespace tavlio::rendezvous
