// AtspiAccessibility: the accessibility tree through AT-SPI 2. Trusted means the accessibility bus
// is reachable and accessibility is switched on for the session (org.a11y.Status IsEnabled).
// Main thread only (libatspi is not thread-safe). Geometry is divided by `scale` into points.
#pragma once

#include "platform/accessibility.h"

namespace tavlio {

class AtspiAccessibility : public Accessibility {
 public:
  explicit AtspiAccessibility(double scale = 1) : scale_(scale > 0 ? scale : 1) {}
  bool isTrusted() override;
  std::shared_ptr<AccessibleElement> focusedElement() override;
  std::shared_ptr<AccessibleElement> elementAt(Point point) override;
  std::optional<int32_t> frontmostProcess() override;
  // Toolkits on this desktop build their trees once accessibility is on for the session, so
  // there is nothing to switch per application.
  void enableManualAccessibility(int32_t) override {}

 private:
  bool ensureInit();
  double scale_;
  bool initialised_ = false;
};

}  // namespace tavlio
