// PasswordPromptWatch: tells the phone when a system authentication dialog is open where the
// phone cannot see it (anywhere while there is no shaped display, else off the shaped display),
// and again when it closes. Used on the main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "screen/input/input_reports.h"

namespace tavlio {

// One on-screen window, from the desktop's window list (desktop elements excluded).
struct OnScreenWindow {
  std::string owner;  // the owning process's name
  // Stacking layer: negative for desktop and below-everything windows, 0 for ordinary windows,
  // positive for windows kept above the others.
  int64_t layer = 0;
  Rect bounds;
};

// Whether a process name is one of the desktop's authentication prompts (polkit agents, the
// keyring prompter, pinentry, ssh-askpass).
bool isAuthenticationOwner(const std::string& owner);

struct PasswordPromptDeps {
  std::function<std::vector<OnScreenWindow>()> windowList;
  std::function<std::optional<Rect>()> shapedDisplayBounds;
  std::shared_ptr<InputReports> reports;
};

class PasswordPromptWatch {
 public:
  explicit PasswordPromptWatch(PasswordPromptDeps deps) : deps_(std::move(deps)) {}
  void check();
  // The session ended: the next session starts with no alert shown.
  void reset() { passwordAlertShown_ = false; }
  bool alertShown() const { return passwordAlertShown_; }

 private:
  bool promptHidden();
  PasswordPromptDeps deps_;
  bool passwordAlertShown_ = false;
};

}  // namespace tavlio
