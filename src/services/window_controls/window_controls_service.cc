/*
 * Puts the window-control tracker behind one flag that says whether a session is bound. The
 * life-cycle hooks post their change of that flag to the main queue, where scans, presses and scan
 * results read it. A scan's result goes out as a `windowControls` message, and a press leads to a
 * second scan that shows what it changed.
 */
#include "services/window_controls/window_controls_service.h"

#include "protocol/json_codec.h"

namespace tavlio {

std::shared_ptr<WindowControlsService> WindowControlsService::create(
    WindowControlsServiceDeps deps) {
  return std::shared_ptr<WindowControlsService>(new WindowControlsService(std::move(deps)));
}

void WindowControlsService::attach(std::shared_ptr<SessionOutput> output) {
  output_ = std::move(output);
}

void WindowControlsService::registerRoutes(RouteTable& routes) {
  routes.onRecord<ControlPress>(
      MessageType::pressControl,
      [weak = weak_from_this()](const ControlPress& press) {
        if (auto self = weak.lock())
          self->pressControl(press.generation, press.id);
      },
      deps_.mainQueue);
}

void WindowControlsService::setBound(bool bound, bool endOfSession) {
  deps_.mainQueue->async([weak = weak_from_this(), bound, endOfSession] {
    auto self = weak.lock();
    if (!self)
      return;
    self->bound_ = bound;
    if (endOfSession)
      self->deps_.tracker->reset();
  });
}

void WindowControlsService::sessionStarted(bool) {
  setBound(true, false);
}

void WindowControlsService::connectionClosed() {
  setBound(false, false);
}

// Resets the tracker, which a mere connection loss does not, since the session may still resume.
void WindowControlsService::sessionEnded() {
  setBound(false, true);
}

void WindowControlsService::scan() {
  // An unset isTrusted counts as permission.
  if (!bound_ || (deps_.isTrusted && !deps_.isTrusted()))
    return;
  Rect display = deps_.scanDisplay ? deps_.scanDisplay() : Rect{};
  if (display.isEmpty())
    return;
  std::weak_ptr<WindowControlsService> weak = weak_from_this();
  deps_.tracker->scanControls(
      display, [weak](int64_t generation, std::vector<WindowControl> controls) {
        auto self = weak.lock();
        // The result comes later than the request, so the session may have been unbound meanwhile.
        if (!self || !self->bound_ || !self->output_)
          return;
        self->output_->send(MessageType::windowControls,
                            encodeRecord(WindowControls{generation, std::move(controls)}));
      });
}

void WindowControlsService::pressControl(int64_t generation, int64_t id) {
  if (!bound_)
    return;
  deps_.tracker->pressControl(generation, id);
  // The rescan follows even when the tracker ignored the press for its old generation.
  deps_.mainQueue->after(kRescanAfterPress, [weak = weak_from_this()] {
    if (auto self = weak.lock())
      self->scan();
  });
}

}  // namespace tavlio
