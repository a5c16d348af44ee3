// SimAppCatalog: an AppCatalog in memory. Knobs: the entries, the file manager's entry and the
// theme's icons by name. Counts the icon look-ups. Single-threaded (test thread).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_catalog.h"

namespace tavlio {

class SimAppCatalog : public AppCatalog {
 public:
  std::vector<DesktopEntry> entries() override { return entryList; }
  std::optional<std::string> defaultFileManager() override { return fileManager; }
  std::optional<IconPixels> themeIcon(const std::string& icon, int size) override {
    ++iconLookups;
    lastIconSize = size;
    auto it = icons.find(icon);
    return it == icons.end() ? std::nullopt : std::optional<IconPixels>(it->second);
  }

  std::vector<DesktopEntry> entryList;
  std::optional<std::string> fileManager;
  std::map<std::string, IconPixels> icons;
  int iconLookups = 0;
  int lastIconSize = 0;
};

}  // namespace tavlio
