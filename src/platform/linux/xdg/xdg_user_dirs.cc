/*
 * Turns the text of a user-dirs file into a map from key to absolute path, one line at a time.
 * Each line is cut at its first '=', its right side goes through unquote, and only then is a
 * leading $HOME expanded. A line that fails a step is dropped without affecting the others.
 */
#include "platform/linux/xdg/xdg_user_dirs.h"

namespace tavlio {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The shell-quoted value: backslash escapes kept literal, the closing quote required.
bool unquote(std::string_view value, std::string& out) {
  if (value.size() < 2 || value.front() != '"')
    return false;
  out.clear();
  for (size_t i = 1; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else if (c == '"') {
      // Only blanks may follow the closing quote: "/a" with trailing text is refused as a whole.
      return trim(value.substr(i + 1)).empty();
    } else {
      out += c;
    }
  }
  return false;
}

}  // namespace

std::map<std::string, std::string> parseUserDirs(std::string_view text, const std::string& home) {
  std::map<std::string, std::string> dirs;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // A last line without a newline gives npos; npos + 1 would wrap to 0 and the loop would never
    // end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#')
      continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      continue;
    std::string key(trim(line.substr(0, eq)));
    std::string value;
    if (!unquote(trim(line.substr(eq + 1)), value))
      continue;
    if (value == "$HOME") {
      value = home;
    } else if (value.starts_with("$HOME/")) {
      // Skipping the 5 characters of $HOME keeps the slash: with home /home/u, $HOME/Music becomes
      // /home/u/Music.
      value = home + value.substr(5);
    } else if (!value.starts_with('/')) {
      continue;
    }
    while (value.size() > 1 && value.back() == '/')
      value.pop_back();
    // For a repeated key the later line wins.
    dirs[key] = value;
  }
  return dirs;
}

}  // namespace tavlio
