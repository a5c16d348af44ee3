#include "screen/input/probe.h"

#include <cmath>

namespace tavlio {
namespace {

constexpr double kTitleHeight = 30;
constexpr double kToolbarTitleHeight = 56;

// One coordinate at single precision. The volatile keeps GCC 12's vectorizer from folding a
// pair of these round trips away as if they changed nothing.
double toSingle(double v) {
  volatile float f = static_cast<float>(v);
  return f;
}

}  // namespace

bool isDragRole(ElementRole role) {
  switch (role) {
    case ElementRole::slider:
    case ElementRole::scrollBar:
    case ElementRole::valueIndicator:
    case ElementRole::splitter:
    case ElementRole::handle:
    case ElementRole::levelIndicator:
      return true;
    default:
      return false;
  }
}

bool isWindowAreaRole(ElementRole role) {
  switch (role) {
    case ElementRole::window:
    case ElementRole::toolbar:
    case ElementRole::group:
    case ElementRole::staticText:
    case ElementRole::unknown:
      return true;
    default:
      return false;
  }
}

std::string probeKind(Accessibility& accessibility, Point point) {
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || !accessibility.isTrusted())
    return "scroll";
  // The tree is asked at single precision, as the accessibility interfaces take it.
  Point asked{toSingle(point.x), toSingle(point.y)};
  auto element = accessibility.elementAt(asked);
  if (!element)
    return "scroll";
  ElementRole role = element->role();
  if (isDragRole(role))
    return "drag";
  if (!isWindowAreaRole(role))
    return "scroll";
  auto window = role == ElementRole::window ? element : element->window();
  if (!window)
    return "scroll";
  auto top = window->position();
  if (!top)
    return "scroll";
  double titleHeight = role == ElementRole::toolbar ? kToolbarTitleHeight : kTitleHeight;
  return point.y - top->y <= titleHeight ? "drag" : "scroll";
}

}  // namespace tavlio
