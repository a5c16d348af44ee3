// WindowControlsService: the window-control tracker as a session feature. It scans on each focus
// tick (the focus timer runs while a session is bound) and 0.3 s after each press, sends
// `windowControls` while a session is bound, serves `pressControl`, and forgets the last list at
// the session's end. Scans run only while accessibility is trusted.
// Threading: the route, the ticks and the tracker on the main queue; the life-cycle hooks come on
// the server's queue and hop there.
#pragma once

#include <functional>
#include <memory>

#include "base/serial_queue.h"
#include "platform/accessibility.h"
#include "services/window_controls/window_control_tracker.h"
#include "session/components.h"

namespace tavlio {

inline constexpr double kRescanAfterPress = 0.3;

struct WindowControlsServiceDeps {
  std::shared_ptr<SerialQueue> mainQueue;
  std::shared_ptr<WindowControlTracker> tracker;
  std::function<bool()> isTrusted;    // main queue: accessibility may be read
  std::function<Rect()> scanDisplay;  // main queue: the shaped display, else the main one
};

class WindowControlsService : public SessionComponent,
                              public std::enable_shared_from_this<WindowControlsService> {
 public:
  static std::shared_ptr<WindowControlsService> create(WindowControlsServiceDeps deps);

  // Once, after the server exists.
  void attach(std::shared_ptr<SessionOutput> output);

  // `pressControl` on the main queue.
  void registerRoutes(RouteTable& routes) override;
  void sessionStarted(bool resumed) override;
  void connectionClosed() override;
  void sessionEnded() override;

  // Main queue: one scan now (the focus timer's tick), when bound and trusted.
  void scan();
  void pressControl(int64_t generation, int64_t id);
  bool isBound() const { return bound_; }

 private:
  explicit WindowControlsService(WindowControlsServiceDeps deps) : deps_(std::move(deps)) {}
  void setBound(bool bound, bool endOfSession);

  WindowControlsServiceDeps deps_;
  std::shared_ptr<SessionOutput> output_;
  bool bound_ = false;  // main queue
};

}  // namespace tavlio
