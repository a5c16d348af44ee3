// AppsService: the session's apps and window gestures. It answers requestApps with the app list,
// activates an app the phone picked (and 0.35 s later gathers its windows onto the shaped
// display), brings every window to the shaped display, and runs the phone's window gestures
// (windowGrab, windowMove, windowRelease, windowArrange) on the window mover. While a session
// lives, the app watch pushes the list 0.4 s after the apps change and asks for the front app's
// actions 0.3 s after a change and 1.2 s after a phone click (noteUserClick).
// Threading: every route and the watch run on the main queue; sends go through the
// SessionOutput. The SessionComponent calls come on the server's queue and hop to the main one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/serial_queue.h"
#include "platform/app_catalog.h"
#include "platform/image_encoder.h"
#include "platform/windows.h"
#include "screen/windows/window_mover.h"
#include "services/apps/app_list.h"
#include "session/components.h"

namespace tavlio {

inline constexpr double kAppListPushDelay = 0.4;
inline constexpr double kActionsAfterChange = 0.3;
inline constexpr double kActionsAfterClick = 1.2;
inline constexpr double kGatherAfterActivation = 0.35;

struct AppsServiceDeps {
  std::shared_ptr<SerialQueue> mainQueue;
  std::shared_ptr<DesktopWindows> windows;
  std::shared_ptr<AppCatalog> catalog;   // may be null
  std::shared_ptr<ImageEncoder> images;  // may be null: the list carries no icons
  std::shared_ptr<WindowMover> mover;
  // The shaped display the phone is viewing, if any (any thread).
  std::function<std::optional<uint32_t>()> shapedDisplay;
};

class AppsService : public SessionComponent, public std::enable_shared_from_this<AppsService> {
 public:
  static std::shared_ptr<AppsService> create(AppsServiceDeps deps);
  ~AppsService() override;

  // Once, after the server exists.
  void attach(std::shared_ptr<SessionOutput> output);

  void registerRoutes(RouteTable& routes) override;
  // Start (idempotent, so a resumed session keeps its watch) and stop the app watch.
  void sessionStarted(bool resumed) override;
  void sessionEnded() override;

  // Hooks for the front app's menu actions and for what else resets when the watch stops.
  // Installed once before the first session, on the main queue; each may be empty.
  // refreshActions(pid, name): the front app's actions should be read and, when changed, sent;
  // called by the debounced refresh while the watch runs (the reader checks its own trust).
  std::function<void(int32_t pid, std::string name)> refreshActions;
  // The watch stopped at the end of a session: the action reader and the window-control
  // tracker forget what they published, the password-prompt alert is cleared.
  std::function<void()> watchStopped;

  // Main queue.
  void sendAppList();
  void activateApp(int32_t pid);
  void bringWindowsHere();
  void handleWindowInput(const InputEvent& event);
  // The phone released a button or a key (the input path's onPhoneClick).
  void noteUserClick();
  double lastPhoneClickAt() const { return lastPhoneClickAt_; }
  void startAppWatch();
  void stopAppWatch();
  bool isWatching() const { return watching_; }
  void scheduleAppListPush();
  void scheduleActionsRefresh(double delay);

 private:
  explicit AppsService(AppsServiceDeps deps);
  void runActionsRefresh();

  AppsServiceDeps deps_;
  AppDirectory directory_;
  std::shared_ptr<SessionOutput> output_;
  // Main queue.
  bool watching_ = false;
  std::unique_ptr<AppWatchHandle> watch_;
  WorkHandle appPushWork_;
  WorkHandle actionsWork_;
  double lastPhoneClickAt_ = 0;
};

}  // namespace tavlio
