// AppFollower: while the phone uses a shaped display, the window of an app the phone has just
// opened or switched to follows it there. An activation or launch of another process within
// 3 s of the phone's last click or key release schedules checks at 0.25, 0.6, 1.2, 2.2 and
// 3.5 s; each, until one has moved a window, moves the app's window onto the display if the
// display is still the one in use, the person at the computer has not used the mouse since that
// click, the app is still frontmost and none of its windows is on the display yet.
// Threading: main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/serial_queue.h"
#include "platform/windows.h"
#include "screen/windows/window_mover.h"

namespace tavlio {

struct AppFollowerDeps {
  std::shared_ptr<SerialQueue> mainQueue;
  std::shared_ptr<DesktopWindows> windows;
  std::shared_ptr<WindowMover> mover;
  // The shaped display in use, if any.
  std::function<std::optional<uint32_t>()> shapedDisplay;
  // Main-queue times (SerialQueue::now) of the phone's last click or key release and of the
  // last local mouse input; 0 or null: never.
  std::function<double()> lastPhoneClickAt;
  std::function<double()> lastLocalInputAt;
};

class AppFollower : public std::enable_shared_from_this<AppFollower> {
 public:
  static constexpr double kRecentClick = 3;
  static constexpr double kCheckDelays[] = {0.25, 0.6, 1.2, 2.2, 3.5};

  static std::shared_ptr<AppFollower> create(AppFollowerDeps deps);
  ~AppFollower();

  // Starts following app activations and launches for the display (the screen's
  // installActivationObservers peer). A second call moves the watch to the new display.
  void install(uint32_t displayID);
  // Stops following and cancels the pending checks.
  void remove();
  bool isInstalled() const { return watch_ != nullptr; }
  // Follows with checks still to come.
  size_t pendingFollows() const { return follows_.size(); }

  // An app event, as the watch delivers it.
  void handle(AppEvent event);

 private:
  explicit AppFollower(AppFollowerDeps deps) : deps_(std::move(deps)) {}
  struct Follow {
    int32_t pid = 0;
    uint32_t displayID = 0;
    double clickAt = 0;
    bool moved = false;
    size_t checksLeft = 0;
    std::vector<WorkHandle> checks;
  };
  void check(const std::shared_ptr<Follow>& follow);
  void cancelChecks();

  AppFollowerDeps deps_;
  std::unique_ptr<AppWatchHandle> watch_;
  // The follows whose checks are still to come; each goes once its last check has run.
  std::vector<std::shared_ptr<Follow>> follows_;
};

}  // namespace tavlio
