// AppActionsService: the app-menu actions as a session feature. While a session lives it
// refreshes the frontmost application's actions (debounced: the latest scheduled refresh wins)
// and sends `appActions` when the set changed; it serves `performAppAction` and refreshes 0.8 s
// after each. Actions are read only while accessibility is trusted. At the session's end the
// pending refresh is dropped and the reader forgets its last set.
// Threading: everything on the main queue; the life-cycle hooks come on the server's queue and
// hop there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/serial_queue.h"
#include "services/app_actions/app_action_reader.h"
#include "session/components.h"

namespace tavlio {

inline constexpr double kActionsRefreshAtStart = 0.3;
inline constexpr double kActionsRefreshAfterAppChange = 0.3;
inline constexpr double kActionsRefreshAfterPerform = 0.8;
inline constexpr double kActionsRefreshAfterClick = 1.2;

struct AppActionsServiceDeps {
  std::shared_ptr<SerialQueue> mainQueue;
  std::shared_ptr<AppActionReader> reader;
  std::function<bool()> isTrusted;  // main queue: accessibility may be read
};

class AppActionsService : public SessionComponent,
                          public std::enable_shared_from_this<AppActionsService> {
 public:
  static std::shared_ptr<AppActionsService> create(AppActionsServiceDeps deps);

  // Once, after the server exists.
  void attach(std::shared_ptr<SessionOutput> output);

  // `performAppAction` on the main queue.
  void registerRoutes(RouteTable& routes) override;
  void sessionStarted(bool resumed) override;
  void sessionEnded() override;

  // Main queue. A refresh of the frontmost application `delay` seconds from now, replacing the
  // one scheduled before.
  void scheduleActionsRefresh(double delay);
  // Main queue: reads process `pid`'s actions now, published under `name`.
  void refreshActions(int32_t pid, std::string name);
  // Main queue: the phone released a button or a key.
  void noteUserClick();
  // Main queue: the end of the app watch (drops the pending refresh, the reader forgets).
  void reset();
  void performAppAction(int64_t generation, int64_t index);
  bool isActive() const { return active_; }
  double lastPhoneClickAt() const { return lastPhoneClickAt_; }

 private:
  explicit AppActionsService(AppActionsServiceDeps deps) : deps_(std::move(deps)) {}
  void refreshFrontmost();
  void publish(std::optional<AppActions> actions);

  AppActionsServiceDeps deps_;
  std::shared_ptr<SessionOutput> output_;
  // Main queue.
  bool active_ = false;
  WorkHandle actionsWork_;
  double lastPhoneClickAt_ = -1;
};

}  // namespace tavlio
