// AutostartLoginItem: starting at login through an XDG autostart entry, "tavlio.desktop" in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart). The entry is written atomically and
// starts the given executable; an entry switched off by the desktop (Hidden=true or
// X-GNOME-Autostart-enabled=false) counts as not registered. Unregistering removes the file.
// Main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/login_item.h"

namespace tavlio {

class AutostartLoginItem : public LoginItem {
 public:
  // `folder`: the autostart folder (made when needed); `executable`: an absolute path.
  AutostartLoginItem(std::string folder, std::string executable);

  bool isEnabled() override;
  bool setEnabled(bool enabled) override;

  const std::string& entryPath() const { return path_; }

 private:
  std::string folder_;
  std::string executable_;
  std::string path_;
};

// $XDG_CONFIG_HOME/autostart when that is absolute, else $HOME/.config/autostart; nullopt
// without either.
std::optional<std::string> defaultAutostartFolder();
// The entry's text for `executable`, or nullopt when the path cannot be written in an Exec line
// (not absolute, or a control character in it).
std::optional<std::string> autostartEntryText(std::string_view executable);
// Whether an entry's text leaves it switched on.
bool autostartEntryEnabled(std::string_view text);

}  // namespace tavlio
