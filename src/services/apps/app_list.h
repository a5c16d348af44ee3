// The list of running apps the phone shows: one row per process that owns a normal window, named
// after its desktop entry (found by the toolkit's application id, then the window class, the
// entry's startup window class, then the executable), with a 128 x 128 PNG icon cached per
// bundle identifier, the desktop's file manager first and the others by name.
// Threading: main queue only (the windows and the catalogue live there).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_catalog.h"
#include "platform/image_encoder.h"
#include "platform/windows.h"
#include "protocol/records.h"

namespace tavlio {

inline constexpr int kAppIconSize = 128;

// The entry an app's windows belong to, or null.
const DesktopEntry* matchDesktopEntry(const AppHints& hints,
                                      const std::vector<DesktopEntry>& entries);
// The icon resampled to size x size (an area average when shrinking, bilinear when growing),
// centred with its aspect ratio kept on a transparent square.
IconPixels scaleIcon(const IconPixels& icon, int size);
// Ascending, ignoring ASCII case; ties in byte order.
bool appNameLess(const std::string& a, const std::string& b);

struct AppListDeps {
  std::shared_ptr<DesktopWindows> windows;
  std::shared_ptr<AppCatalog> catalog;   // may be null: no names or theme icons
  std::shared_ptr<ImageEncoder> images;  // may be null: no icons
};

class AppDirectory {
 public:
  explicit AppDirectory(AppListDeps deps) : deps_(std::move(deps)) {}

  AppList build();
  // The name the list gives the app ("App" when it has none).
  std::string nameOf(int32_t pid);
  size_t cachedIcons() const { return icons_.size(); }

 private:
  struct Row {
    AppInfo info;
    std::string iconName;  // the entry's icon, empty without an entry
  };
  Row describe(const RunningApp& app, const std::vector<DesktopEntry>& entries);
  std::optional<Bytes> icon(const Row& row);

  AppListDeps deps_;
  std::map<std::string, Bytes> icons_;  // PNG by bundle identifier, for the process's life
};

}  // namespace tavlio
