/*
 * Reads the focused accessibility element, expresses its frame as fractions of a display and
 * passes the result on when it differs enough from the last report. refresh() takes the reading,
 * compares it with lastFocus_ and either drops it or calls send(), which stores the new
 * lastFocus_. The comparison is with the last report, not the last reading, so a slow drift adds
 * up until it is sent.
 */
#include "screen/input/text_focus.h"

#include <algorithm>
#include <cmath>

namespace tavlio {
namespace {

constexpr double kMaxFieldHeight = 0.2;  // of the display's height
constexpr double kMoveThreshold = 0.02;  // of the display, per axis
constexpr int kNotEditingReadings = 2;

bool intersects(const Rect& a, const Rect& b) {
  return a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
}

}  // namespace

bool isTextRole(ElementRole role) {
  switch (role) {
    case ElementRole::textField:
    case ElementRole::textArea:
    case ElementRole::comboBox:
    case ElementRole::searchField:
      return true;
    default:
      return false;
  }
}

bool isExcludedValueRole(ElementRole role) {
  return role == ElementRole::slider || role == ElementRole::checkBox ||
         role == ElementRole::popUpButton;
}

TextFocus readFocusedElement(Accessibility& accessibility, Rect display) {
  auto element = accessibility.focusedElement();
  if (!element || !(display.width > 0) || !(display.height > 0))
    return {};
  ElementRole role = element->role();
  // A settable value also catches editors with a non-text role; the excluded roles can have
  // settable values without taking text.
  bool editable = isTextRole(role) || (element->isValueSettable() && !isExcludedValueRole(role));
  if (!editable)
    return {};
  Point position = element->position().value_or(Point{0, 0});
  Size size = element->size().value_or(Size{0, 0});
  Rect frame{position.x, position.y, size.width, size.height};
  // With no reported size the frame says nothing about visibility, so a 0 by 0 element skips the
  // display test.
  bool zeroSize = size.width == 0 && size.height == 0;
  if (!zeroSize && !intersects(frame, display))
    return {};
  TextFocus focus;
  focus.isEditing = true;
  focus.x = (position.x - display.minX()) / display.width;
  focus.y = (position.y - display.minY()) / display.height;
  focus.width = size.width / display.width;
  // On a display 1000 points high, a 600-point text area is reported as 0.2, not 0.6.
  focus.height = std::min(size.height, kMaxFieldHeight * display.height) / display.height;
  return focus;
}

void TextFocusWatcher::start() {
  active_ = true;
  lastFocus_.reset();
}

void TextFocusWatcher::stop() {
  active_ = false;
}

TextFocus TextFocusWatcher::readTextFocus(Rect display) {
  if (auto pid = deps_.accessibility->frontmostProcess()) {
    if (manualAccessibility_.insert(*pid).second)
      deps_.accessibility->enableManualAccessibility(*pid);
  }
  return readFocusedElement(*deps_.accessibility, display);
}

void TextFocusWatcher::refresh() {
  if (!active_ || !deps_.accessibility || !deps_.accessibility->isTrusted())
    return;
  TextFocus f = readTextFocus(deps_.focusDisplayBounds ? deps_.focusDisplayBounds() : Rect{});
  // The first reading after start() goes out even when nothing is being edited.
  if (!lastFocus_) {
    notEditingStreak_ = 0;
    send(f);
    return;
  }
  const TextFocus& last = *lastFocus_;
  if (f == last) {
    notEditingStreak_ = 0;
    return;
  }
  if (!f.isEditing && last.isEditing) {
    notEditingStreak_ += 1;
    if (notEditingStreak_ < kNotEditingReadings)
      return;
  }
  notEditingStreak_ = 0;
  // A change of width or height alone ends here unsent.
  if (f.isEditing == last.isEditing && std::abs(f.x - last.x) < kMoveThreshold &&
      std::abs(f.y - last.y) < kMoveThreshold)
    return;
  send(f);
}

void TextFocusWatcher::send(const TextFocus& focus) {
  lastFocus_ = focus;
  if (deps_.reports)
    deps_.reports->textFocus(focus);
}

}  // namespace tavlio
