// The simulated login item, disconnect shortcut and session activity: knobs and records for the
// application model's tests. Single-threaded (test thread); the callbacks run inline.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/desktop_permissions.h"
#include "platform/global_shortcut.h"
#include "platform/login_item.h"
#include "platform/session_activity.h"

namespace tavlio {

class SimLoginItem : public LoginItem {
 public:
  bool isEnabled() override { return enabled; }
  bool setEnabled(bool value) override {
    ++calls;
    if (failNext) {
      failNext = false;
      return false;
    }
    enabled = value;
    return true;
  }

  bool enabled = false;
  bool failNext = false;  // the next setEnabled fails and changes nothing
  int calls = 0;
};

class SimGlobalShortcut : public GlobalShortcut {
 public:
  Result<void> start(std::function<void()> pressed) override {
    if (heldBy)
      return unexpected(*heldBy);
    pressed_ = std::move(pressed);
    return {};
  }
  void stop() override { pressed_ = nullptr; }

  // The user presses the combination.
  void press() {
    if (pressed_)
      pressed_();
  }
  bool taken() const { return bool(pressed_); }

  std::optional<std::string> heldBy;  // set: start() fails with this text

 private:
  std::function<void()> pressed_;
};

class SimSessionActivity : public SessionActivity {
 public:
  bool start(std::function<void(bool)> changed) override {
    if (!watchable)
      return false;
    changed_ = std::move(changed);
    return true;
  }
  void stop() override { changed_ = nullptr; }

  // The login manager reports the session (in)active.
  void setActive(bool active) {
    if (changed_)
      changed_(active);
  }

  bool watchable = true;

 private:
  std::function<void(bool)> changed_;
};

class SimDesktopPermissions : public DesktopPermissions {
 public:
  State check() override {
    ++checks;
    return state;
  }
  bool enableAccessibilityBus() override {
    if (!canEnable)
      return false;
    state.accessibilityBus = true;
    return true;
  }

  State state{true, true, true, true};
  bool canEnable = true;
  int checks = 0;
};

}  // namespace tavlio
