/*
 * Backs the accessibility interfaces with elements held in memory. Elements registered through
 * SimAccessibility::add go into a flat list that elementAt searches. Those made by
 * SimElement::addChild go only into their parent's child list, so a point lookup does not find
 * them. Per-process queries look up the apps map instead and give an empty result for an unknown
 * pid.
 */
#include "platform/sim/input/sim_accessibility.h"

namespace tavlio {

std::shared_ptr<AccessibleElement> SimAccessibility::elementAt(Point point) {
  askedAt.push_back(point);
  // Walks backwards so that of two overlapping frames the one added later wins.
  for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) {
    auto& e = *it;
    // An element lacking a position or a size has no frame to test, so a cleared frame hides it
    // from lookup.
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
  // Held weakly: the caller must keep the window alive, or window() returns null.
  e->windowValue = window;
  elements_.push_back(e);
  return e;
}

std::vector<std::shared_ptr<AccessibleElement>> SimElement::children() {
  ++childReads;
  return {childList.begin(), childList.end()};
}

std::shared_ptr<SimElement> SimElement::addChild(ElementRole role, std::optional<Rect> frame) {
  auto e = std::make_shared<SimElement>();
  e->roleValue = role;
  e->setFrame(frame);
  // A child of a window belongs to that window; a deeper child inherits its parent's window.
  // weak_from_this() yields a usable pointer only when a shared_ptr owns this element.
  e->windowValue = roleValue == ElementRole::window ? weak_from_this() : windowValue;
  childList.push_back(e);
  return e;
}

void SimElement::setFrame(std::optional<Rect> frame) {
  if (!frame) {
    positionValue.reset();
    sizeValue.reset();
    return;
  }
  positionValue = Point{frame->x, frame->y};
  sizeValue = Size{frame->width, frame->height};
}

std::optional<std::string> SimAccessibleApps::applicationName(int32_t pid) {
  auto it = apps.find(pid);
  if (it == apps.end())
    return std::nullopt;
  return it->second.name;
}

std::shared_ptr<AccessibleElement> SimAccessibleApps::focusedWindow(int32_t pid) {
  auto it = apps.find(pid);
  return it == apps.end() ? nullptr : it->second.window;
}

std::shared_ptr<AccessibleElement> SimAccessibleApps::windowButton(AccessibleElement& window,
                                                                   WindowButton which) {
  for (auto& [pid, app] : apps) {
    // Matches by object identity, so only the very element stored as an app's window finds its
    // buttons.
    if (app.window.get() != &window)
      continue;
    auto it = app.buttons.find(which);
    return it == app.buttons.end() ? nullptr : it->second;
  }
  return nullptr;
}

std::shared_ptr<AccessibleElement> SimAccessibleApps::menuBar(int32_t pid) {
  auto it = apps.find(pid);
  return it == apps.end() ? nullptr : it->second.menuBar;
}

}  // namespace tavlio
