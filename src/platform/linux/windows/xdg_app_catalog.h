// AppCatalog from the XDG desktop files: the application entries of $XDG_DATA_HOME and
// $XDG_DATA_DIRS ("applications/", the first of an identifier wins, hidden and NoDisplay ones
// left out), the inode/directory handler of the mimeapps.list files (else of the MIME cache),
// and PNG icons of the hicolor and Adwaita themes or /usr/share/pixmaps (no SVG: such an app
// falls back to its windows' icon). The entries are read again when a folder of them changes.
// Threading: main queue only.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_catalog.h"

namespace tavlio {

struct XdgDirs {
  std::string dataHome;                 // $XDG_DATA_HOME or ~/.local/share
  std::vector<std::string> dataDirs;    // $XDG_DATA_DIRS or /usr/local/share:/usr/share
  std::string configHome;               // $XDG_CONFIG_HOME or ~/.config
  std::vector<std::string> configDirs;  // $XDG_CONFIG_DIRS or /etc/xdg
  std::vector<std::string> desktops;    // $XDG_CURRENT_DESKTOP, lower case
  static XdgDirs fromEnvironment();
};

// One desktop file's [Desktop Entry] group; nullopt when it is not a shown application.
std::optional<DesktopEntry> parseDesktopEntry(const std::string& id, const std::string& text);

class XdgAppCatalog : public AppCatalog {
 public:
  explicit XdgAppCatalog(XdgDirs dirs) : dirs_(std::move(dirs)) {}

  std::vector<DesktopEntry> entries() override;
  std::optional<std::string> defaultFileManager() override;
  std::optional<IconPixels> themeIcon(const std::string& icon, int size) override;

 private:
  std::vector<std::string> applicationDirs() const;
  void reloadIfChanged();

  XdgDirs dirs_;
  std::vector<DesktopEntry> entries_;
  std::map<std::string, std::filesystem::file_time_type> stamps_;
  bool loaded_ = false;
};

}  // namespace tavlio
