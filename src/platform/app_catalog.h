// The desktop's catalogue of installed apps: their desktop entries (names, window classes,
// executables, icon names), the default file manager, and icons from the icon theme.
// Threading: main thread only. The catalogue may read the entries once and keep them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace tavlio {

struct DesktopEntry {
  std::string id;              // the entry's identifier (file name without ".desktop")
  std::string name;            // its display name
  std::string startupWMClass;  // the window class its windows carry, empty when unset
  std::string executable;      // the file name (no folder) of the program it runs
  std::string icon;            // icon name in the theme, or an absolute file path
  bool operator==(const DesktopEntry&) const = default;
};

class AppCatalog {
 public:
  virtual ~AppCatalog() = default;
  // Every visible application entry.
  virtual std::vector<DesktopEntry> entries() = 0;
  // The identifier of the entry that opens folders, if the desktop has one.
  virtual std::optional<std::string> defaultFileManager() = 0;
  // The icon `icon` (an entry's icon value) at a size near `size` pixels, if one can be read.
  virtual std::optional<IconPixels> themeIcon(const std::string& icon, int size) = 0;
};

}  // namespace tavlio
