/*
 * Builds the list of pressable window controls for one display. The window's own close and
 * minimize buttons come first, then a depth-first walk near the window's top adds small buttons
 * labelled as tab closers; the result is capped, filtered to the display and turned into display
 * fractions. The controls and elements lists grow together, so an id indexes both.
 */
#include "services/window_controls/window_control_scan.h"

#include <cctype>
#include <cmath>

namespace tavlio {
namespace {

struct Candidate {
  std::string kind;
  Rect frame;
  std::shared_ptr<AccessibleElement> element;
};

bool intersects(const Rect& a, const Rect& b) {
  return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

std::string lowercase(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct TabWalk {
  Rect window;
  const std::vector<Candidate>& windowButtons;  // already taken; not tab buttons again
  std::vector<Candidate>& out;
  int budget = kControlScanBudget;

  bool isWindowButton(const Rect& frame) const {
    for (const Candidate& c : windowButtons) {
      if (c.frame == frame)
        return true;
    }
    return false;
  }

  void walk(AccessibleElement& element, int depth) {
    if (depth > kControlScanMaxDepth || budget <= 0)
      return;
    --budget;
    for (auto& child : element.children()) {
      if (budget < 1)
        return;
      if (!child)
        continue;
      auto frame = elementFrame(*child);
      // Drops the whole subtree: with the window's top at 100, a child whose top is at 240 or
      // further down is not walked, nor is one without a usable frame.
      if (!frame || frame->minY() >= window.minY() + kTabBandHeight)
        continue;
      // Small buttons end here, matched or not. Larger ones are walked, so a close button nested
      // in a tab that is itself a button can be found.
      if (child->role() == ElementRole::button && frame->width <= kTabCloseMaxSide &&
          frame->height <= kTabCloseMaxSide) {
        auto label = child->description();
        if (!label || label->empty())
          label = child->name();
        if (label && isTabCloseLabel(lowercase(*label)) && !isWindowButton(*frame))
          out.push_back({"closeTab", *frame, child});
        continue;
      }
      walk(*child, depth + 1);
    }
  }
};

}  // namespace

bool isTabCloseLabel(const std::string& label) {
  return label == "close tab" || label == "close" || label.rfind("close tab", 0) == 0;
}

double roundControlFraction(double value) {
  return std::round(value * 10000) / 10000;  // std::round rounds halves away from zero
}

std::optional<Rect> elementFrame(AccessibleElement& element) {
  auto position = element.position();
  auto size = element.size();
  // Written as a negation so that NaN is refused along with zero and negative sizes.
  if (!position || !size || !(size->width > 0) || !(size->height > 0))
    return std::nullopt;
  return Rect{position->x, position->y, size->width, size->height};
}

ControlScan scanWindowControls(AccessibleApps& apps, AccessibleElement& window, Rect display) {
  ControlScan scan;
  auto windowFrame = elementFrame(window);
  if (!windowFrame || !intersects(*windowFrame, display))
    return scan;

  std::vector<Candidate> candidates;
  static constexpr std::pair<WindowButton, const char*> kButtons[] = {
      {WindowButton::close, "close"}, {WindowButton::minimize, "minimize"}};
  for (auto [which, kind] : kButtons) {
    auto button = apps.windowButton(window, which);
    if (!button)
      continue;
    if (auto frame = elementFrame(*button))
      candidates.push_back({kind, *frame, button});
  }
  // A copy, because the walk appends to candidates: sharing that vector would make each tab button
  // found count as a window button and shut out others with the same frame.
  std::vector<Candidate> windowButtons = candidates;
  TabWalk{*windowFrame, windowButtons, candidates}.walk(window, 0);

  // Window buttons were added first, so the cap cuts tab buttons only.
  if (candidates.size() > kMaxControlCandidates)
    candidates.resize(kMaxControlCandidates);
  for (Candidate& c : candidates) {
    if (!intersects(c.frame, display))
      continue;
    WindowControl control;
    // Numbered after the display filter: if the second of three candidates lies off the display,
    // the other two get 0 and 1.
    control.id = static_cast<int64_t>(scan.controls.size());
    control.kind = c.kind;
    control.x = roundControlFraction((c.frame.minX() - display.minX()) / display.width);
    control.y = roundControlFraction((c.frame.minY() - display.minY()) / display.height);
    control.width = roundControlFraction(c.frame.width / display.width);
    control.height = roundControlFraction(c.frame.height / display.height);
    scan.controls.push_back(control);
    scan.elements.push_back(c.element);
  }
  return scan;
}

}  // namespace tavlio
