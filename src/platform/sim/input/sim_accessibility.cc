#include "platform/sim/input/sim_accessibility.h"

namespace tavlio {

std::shared_ptr<AccessibleElement> SimAccessibility::elementAt(Point point) {
  askedAt.push_back(point);
  for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) {
    auto& e = *it;
    if (!e->positionValue || !e->sizeValue)
      continue;
    Rect frame{e->positionValue->x, e->positionValue->y, e->sizeValue->width, e->sizeValue->height};
    if (frame.contains(point))
      return e;
  }
  return nullptr;
}

std::shared_ptr<SimElement> SimAccessibility::add(ElementRole role,
                                                  Rect frame,
                                                  std::shared_ptr<SimElement> window) {
  auto e = std::make_shared<SimElement>();
  e->roleValue = role;
  e->positionValue = Point{frame.x, frame.y};
  e->sizeValue = Size{frame.width, frame.height};
  e->windowValue = window;
  elements_.push_back(e);
  return e;
}

}  // namespace tavlio
