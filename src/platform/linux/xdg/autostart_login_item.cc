/*
 * Turns starting at login on and off by writing or deleting one desktop entry file. That file is
 * the whole state: nothing is cached, so an edit by the desktop shows at the next isEnabled(),
 * which reads and parses it again. setEnabled(true) builds the text, makes the folder and replaces
 * the file, so it also switches back on an entry the desktop had disabled.
 */
#include "platform/linux/xdg/autostart_login_item.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/linux/posix/posix_io.h"

namespace tavlio {
namespace {

constexpr char kEntryName[] = "tavlio.desktop";

// Makes each missing level in turn: for /home/u/.config that is /home, /home/u, then the full
// path. EEXIST is also what mkdir gives for a plain file, so the final stat decides.
bool makeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/')
      continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An Exec argument: quoted, with the characters the desktop entry format reserves inside quotes
// escaped, then the backslashes of that escaped once more for the string value itself.
std::string execArgument(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // Second pass: a $ in the path, now \$, becomes \\$, and a single backslash ends up as four.
  std::string value;
  for (char c : quoted) {
    if (c == '\\')
      value += '\\';
    value += c;
  }
  // A literal percent sign is written %% in an Exec line.
  std::string out;
  for (char c : value) {
    out += c;
    if (c == '%')
      out += '%';
  }
  return out;
}

std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::optional<std::string> defaultAutostartFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/')
    return std::string(config) + "/autostart";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/')
    return std::string(home) + "/.config/autostart";
  return std::nullopt;
}

std::optional<std::string> autostartEntryText(std::string_view executable) {
  if (executable.empty() || executable[0] != '/')
    return std::nullopt;
  // As unsigned char, UTF-8 bytes from 0x80 up are not negative and so pass the control character
  // test.
  for (unsigned char c : executable)
    if (c < 0x20 || c == 0x7f)
      return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tavlio\n"
         "Comment=Use this computer from your phone\n"
         "Exec=" +
         execArgument(executable) +
         "\n"
         "Icon=tavlio\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool autostartEntryEnabled(std::string_view text) {
  bool inEntry = false;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    std::string t = trimmed(line);
    if (t.empty() || t[0] == '#')
      continue;
    if (t[0] == '[') {
      // Keys of other groups, such as desktop actions, don't count.
      inEntry = t == "[Desktop Entry]";
      continue;
    }
    if (!inEntry)
      continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos)
      continue;
    std::string key = trimmed(std::string_view(t).substr(0, eq));
    std::string value = trimmed(std::string_view(t).substr(eq + 1));
    // One disabling line is enough, whatever follows it.
    if (key == "Hidden" && value == "true")
      return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false")
      return false;
  }
  return true;
}

// path_ is built from the member folder_, as the parameter has been moved from; this needs folder_
// declared before path_.
AutostartLoginItem::AutostartLoginItem(std::string folder, std::string executable)
    : folder_(std::move(folder)),
      executable_(std::move(executable)),
      path_(folder_ + "/" + kEntryName) {}

bool AutostartLoginItem::isEnabled() {
  std::ifstream in(path_);
  if (!in)
    return false;
  std::stringstream text;
  text << in.rdbuf();
  return autostartEntryEnabled(text.str());
}

bool AutostartLoginItem::setEnabled(bool enabled) {
  // A file that is already gone counts as success.
  if (!enabled)
    return ::unlink(path_.c_str()) == 0 || errno == ENOENT;
  // The text comes first, so a refused executable path leaves the folder and any existing entry
  // untouched.
  auto text = autostartEntryText(executable_);
  if (!text || !makeFolders(folder_))
    return false;
  return posix::replaceFileAtomically(path_, *text) == 0;
}

}  // namespace tavlio
