// AtspiApps: the applications' trees for a worker queue, over a private accessibility-bus
// connection (AtspiBus) whose every call waits at most `callTimeout`. The frontmost application
// is the one with the active window. A window's own buttons are the push buttons its toolkit
// draws in its title bar ("Close", "Minimize": client-side decorations); for a window the
// window manager decorates, `frameButtons` (when given) supplies them. Geometry is divided by
// `scale` into points. Used on one queue only.
#pragma once

#include <functional>
#include <memory>

#include "platform/accessibility.h"

namespace tavlio {

class AtspiBus;

// The window manager's close or minimize control of the window of process `pid` whose frame
// (client area, in points) is `frame`; null when it draws none there.
using FrameButtons =
    std::function<std::shared_ptr<AccessibleElement>(int32_t pid, Rect frame, WindowButton which)>;

class AtspiApps : public AccessibleApps {
 public:
  AtspiApps(double callTimeout, double scale, FrameButtons frameButtons = nullptr);
  ~AtspiApps() override;

  std::optional<int32_t> frontmostProcess() override;
  std::optional<std::string> applicationName(int32_t pid) override;
  std::shared_ptr<AccessibleElement> focusedWindow(int32_t pid) override;
  std::shared_ptr<AccessibleElement> windowButton(AccessibleElement& window,
                                                  WindowButton which) override;
  std::shared_ptr<AccessibleElement> menuBar(int32_t pid) override;

 private:
  std::shared_ptr<AtspiBus> bus();

  int timeoutMs_;
  double scale_;
  FrameButtons frameButtons_;
  std::shared_ptr<AtspiBus> bus_;
};

}  // namespace tavlio
