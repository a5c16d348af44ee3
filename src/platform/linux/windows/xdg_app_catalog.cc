/*
 * Finds installed applications, the program that opens folders, and PNG icons by reading small
 * files under the directories held in an XdgDirs. entries() and defaultFileManager() first go
 * through reloadIfChanged(), which rescans into entries_ only when the folders' modification times
 * differ from stamps_, while themeIcon() keeps no state and reads the disk at each call. Text
 * comes in through readSmallFile() and is split by group(), so a missing or oversized file is
 * passed over and the search goes on. A folder handler counts only when its identifier is among
 * the loaded entries.
 */
#include "platform/linux/windows/xdg_app_catalog.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/linux/png/spng_codec.h"

namespace tavlio {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxDesktopFile = 256 * 1024;
constexpr size_t kMaxIconFile = 4 * 1024 * 1024;

// Empty and relative parts are dropped, and the fallback serves when none remain:
// "share::/opt/share" gives only /opt/share, while "share" alone gives the fallback.
std::vector<std::string> splitList(const char* value, const std::vector<std::string>& fallback) {
  if (!value || !*value)
    return fallback;
  std::vector<std::string> out;
  std::stringstream in(value);
  std::string part;
  while (std::getline(in, part, ':'))
    if (!part.empty() && part.front() == '/')
      out.push_back(part);
  return out.empty() ? fallback : out;
}

std::optional<std::string> readSmallFile(const fs::path& path, size_t limit) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > limit || ec)
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  // The buffer takes the whole limit, not the size measured above, so a file that grows in between
  // is cut at the limit; gcount() then gives the length really read.
  std::string text(limit, '\0');
  in.read(text.data(), std::streamsize(limit));
  text.resize(size_t(in.gcount()));
  return text;
}

std::string trim(std::string s) {
  // The cast matters for UTF-8 text: isspace() is undefined for negative values, which a plain
  // char can hold.
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.pop_back();
  size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start])))
    ++start;
  return s.substr(start);
}

// The key-value pairs of one [group] of an ini-like file.
std::map<std::string, std::string> group(const std::string& text, const std::string& name) {
  std::map<std::string, std::string> out;
  std::stringstream in(text);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#')
      continue;
    if (line[0] == '[') {
      // Any other header ends the group, and a second header of the same name resumes it into the
      // same map.
      inside = line == "[" + name + "]";
      continue;
    }
    // Only the first '=' separates, so "Exec=env A=1 app" keeps "env A=1 app" as its value.
    const size_t eq = line.find('=');
    if (inside && eq != std::string::npos) {
      const std::string key = trim(line.substr(0, eq));
      // The first of a repeated key wins.
      if (!out.count(key))
        out[key] = trim(line.substr(eq + 1));
    }
  }
  return out;
}

// The program an Exec line runs: its first word (quotes removed), past an "env" with its
// VAR=value words; without the folder.
std::string execProgram(const std::string& exec) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (char c : exec) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty())
        words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty())
    words.push_back(word);
  size_t i = 0;
  // For /usr/bin/env LANG=C "/opt/My App/run" %U the words are /usr/bin/env, LANG=C, /opt/My
  // App/run and %U; the first two are passed over and the result is "run". An empty line, or an
  // env with nothing but assignments, gives an empty string.
  if (i < words.size() && (words[i] == "env" || words[i].ends_with("/env"))) {
    ++i;
    while (i < words.size() && words[i].find('=') != std::string::npos)
      ++i;
  }
  if (i >= words.size())
    return {};
  const std::string& program = words[i];
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

std::vector<std::string> splitSemicolons(const std::string& value) {
  std::vector<std::string> out;
  std::stringstream in(value);
  std::string part;
  while (std::getline(in, part, ';'))
    if (!(part = trim(part)).empty())
      out.push_back(part);
  return out;
}

std::string withoutSuffix(std::string id) {
  if (id.ends_with(".desktop"))
    id.resize(id.size() - 8);
  return id;
}

}  // namespace

XdgDirs XdgDirs::fromEnvironment() {
  XdgDirs d;
  const char* home = std::getenv("HOME");
  const std::string h = home ? home : "";
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  // A relative value counts as unset, as in splitList().
  d.dataHome = dataHome && *dataHome == '/' ? dataHome : h + "/.local/share";
  d.dataDirs = splitList(std::getenv("XDG_DATA_DIRS"), {"/usr/local/share", "/usr/share"});
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  d.configHome = configHome && *configHome == '/' ? configHome : h + "/.config";
  d.configDirs = splitList(std::getenv("XDG_CONFIG_DIRS"), {"/etc/xdg"});
  if (const char* current = std::getenv("XDG_CURRENT_DESKTOP")) {
    std::stringstream in(current);
    std::string part;
    while (std::getline(in, part, ':')) {
      std::transform(part.begin(), part.end(), part.begin(),
                     [](unsigned char c) { return char(std::tolower(c)); });
      if (!part.empty())
        d.desktops.push_back(part);
    }
  }
  return d;
}

std::optional<DesktopEntry> parseDesktopEntry(const std::string& id, const std::string& text) {
  // operator[] yields an empty string for an absent key, so a missing Type or Name fails the test
  // below and a missing Exec or Icon just leaves its field empty.
  auto g = group(text, "Desktop Entry");
  if (g["Type"] != "Application" || g["NoDisplay"] == "true" || g["Hidden"] == "true" ||
      g["Name"].empty())
    return std::nullopt;
  DesktopEntry e;
  e.id = id;
  e.name = g["Name"];
  e.startupWMClass = g["StartupWMClass"];
  e.executable = execProgram(g["Exec"]);
  e.icon = g["Icon"];
  return e;
}

// The order is the precedence: the user's folder comes first, so its entries win over those of the
// data directories.
std::vector<std::string> XdgAppCatalog::applicationDirs() const {
  std::vector<std::string> out = {dirs_.dataHome + "/applications"};
  for (const auto& d : dirs_.dataDirs)
    out.push_back(d + "/applications");
  return out;
}

void XdgAppCatalog::reloadIfChanged() {
  // A folder that cannot be read gets no stamp, so its appearing or vanishing changes the map and
  // brings a rescan just as a new time does.
  std::map<std::string, fs::file_time_type> stamps;
  for (const auto& dir : applicationDirs()) {
    std::error_code ec;
    auto t = fs::last_write_time(dir, ec);
    if (!ec)
      stamps[dir] = t;
  }
  // loaded_ makes the first call scan even when no folder could be stamped and both maps are
  // empty.
  if (loaded_ && stamps == stamps_)
    return;
  loaded_ = true;
  stamps_ = stamps;
  entries_.clear();
  std::set<std::string> seen;
  for (const auto& dir : applicationDirs()) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    // A missing folder sets ec in the constructor and is skipped; an error while advancing ends
    // this folder only, keeping the entries found so far.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // Files directly in the folder have depth 0, so those up to three subfolders down are taken.
      if (it.depth() > 3) {
        it.disable_recursion_pending();
        continue;
      }
      const fs::path& p = it->path();
      if (p.extension() != ".desktop")
        continue;
      // The identifier: the path below applications/ with '/' as '-'.
      std::string id = withoutSuffix(p.lexically_relative(dir).string());
      std::replace(id.begin(), id.end(), '/', '-');
      // The identifier is claimed before the file is read, so a user's foo.desktop with
      // Hidden=true also suppresses the foo.desktop of a system folder, though it yields no entry
      // itself.
      if (!seen.insert(id).second)
        continue;
      if (auto text = readSmallFile(p, kMaxDesktopFile))
        if (auto e = parseDesktopEntry(id, *text))
          entries_.push_back(std::move(*e));
    }
  }
}

std::vector<DesktopEntry> XdgAppCatalog::entries() {
  reloadIfChanged();
  return entries_;
}

std::optional<std::string> XdgAppCatalog::defaultFileManager() {
  reloadIfChanged();
  auto known = [&](const std::string& id) {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const DesktopEntry& e) { return e.id == id; });
  };
  // Candidates in falling precedence: configuration folders before application folders, the user's
  // before the system's, and in each folder the desktop-specific lists before the general one. The
  // defaults.list files come last.
  std::vector<fs::path> lists;
  auto addLists = [&](const std::string& dir) {
    for (const auto& desktop : dirs_.desktops)
      lists.push_back(fs::path(dir) / (desktop + "-mimeapps.list"));
    lists.push_back(fs::path(dir) / "mimeapps.list");
  };
  addLists(dirs_.configHome);
  for (const auto& d : dirs_.configDirs)
    addLists(d);
  addLists(dirs_.dataHome + "/applications");
  for (const auto& d : dirs_.dataDirs)
    addLists(d + "/applications");
  for (const auto& d : dirs_.dataDirs)
    lists.push_back(fs::path(d) / "applications" / "defaults.list");
  for (const auto& list : lists) {
    auto text = readSmallFile(list, kMaxDesktopFile);
    if (!text)
      continue;
    auto g = group(*text, "Default Applications");
    // The value may name several handlers; the first that is loaded wins, and if none is, the next
    // list is tried.
    for (const auto& id : splitSemicolons(g["inode/directory"]))
      if (known(withoutSuffix(id)))
        return withoutSuffix(id);
  }
  // The cache tells which applications can open a folder, not which one was chosen, so it is asked
  // only after all lists have failed.
  for (const auto& dir : applicationDirs()) {
    auto text = readSmallFile(fs::path(dir) / "mimeinfo.cache", kMaxIconFile);
    if (!text)
      continue;
    auto g = group(*text, "MIME Cache");
    for (const auto& id : splitSemicolons(g["inode/directory"]))
      if (known(withoutSuffix(id)))
        return withoutSuffix(id);
  }
  return std::nullopt;
}

std::optional<IconPixels> XdgAppCatalog::themeIcon(const std::string& icon, int size) {
  if (icon.empty())
    return std::nullopt;
  auto load = [](const fs::path& p) -> std::optional<IconPixels> {
    auto bytes = readSmallFile(p, kMaxIconFile);
    if (!bytes)
      return std::nullopt;
    return decodePngToRgba(
        ByteView(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
  };
  if (icon.front() == '/')
    return fs::path(icon).extension() == ".png" ? load(icon) : std::nullopt;
  // A theme icon is a bare name; a slash would make the paths built below lead to other folders.
  if (icon.find('/') != std::string::npos || icon == "." || icon == "..")
    return std::nullopt;
  // The sizes nearest the one wanted first, larger before smaller.
  std::vector<int> sizes = {16, 22, 24, 32, 48, 64, 96, 128, 256, 512};
  // A size that is too small costs double its distance. For 48, the costs are 0 for 48, 16 for 64
  // and 32 for 32; 24 and 96 both cost 48, and the stable sort keeps 24 first.
  std::stable_sort(sizes.begin(), sizes.end(), [size](int a, int b) {
    const int da = a >= size ? a - size : 2 * (size - a);
    const int db = b >= size ? b - size : 2 * (size - b);
    return da < db;
  });
  std::vector<std::string> bases = {dirs_.dataHome + "/icons"};
  for (const auto& d : dirs_.dataDirs)
    bases.push_back(d + "/icons");
  // The nesting sets the priority: a nearer size in Adwaita beats a farther one in hicolor, and
  // within one size and theme the user's folder comes first.
  for (int s : sizes)
    for (const char* theme : {"hicolor", "Adwaita"})
      for (const auto& base : bases) {
        const std::string dim = std::to_string(s) + "x" + std::to_string(s);
        for (const char* kind : {"apps", "places"})
          if (auto px = load(fs::path(base) / theme / dim / kind / (icon + ".png")))
            return px;
      }
  // The pixmaps folders are not sorted by size, so they are the last resort.
  for (const auto& d : dirs_.dataDirs)
    if (auto px = load(fs::path(d) / "pixmaps" / (icon + ".png")))
      return px;
  return std::nullopt;
}

}  // namespace tavlio
