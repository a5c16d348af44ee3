// Text focus: whether a text field has keyboard focus and where it is, read through the
// accessibility tree and reported to the phone with a little hysteresis (the end of editing
// only after two readings in a row, no report for moves under 2 % of the display).
// TextFocusWatcher is used on the main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "platform/accessibility.h"
#include "platform/geometry.h"
#include "protocol/records.h"
#include "screen/input/input_reports.h"

namespace tavlio {

bool isTextRole(ElementRole role);
bool isExcludedValueRole(ElementRole role);

// The focused element's state relative to display `display` (no manual-accessibility step).
TextFocus readFocusedElement(Accessibility& accessibility, Rect display);

struct TextFocusWatcherDeps {
  std::shared_ptr<Accessibility> accessibility;
  // The display text focus is measured against: the shaped display, else the main display.
  std::function<Rect()> focusDisplayBounds;
  std::shared_ptr<InputReports> reports;
};

class TextFocusWatcher {
 public:
  explicit TextFocusWatcher(TextFocusWatcherDeps deps) : deps_(std::move(deps)) {}

  // The focus timer's life: active while a session is bound. start() forgets the last focus.
  void start();
  void stop();
  bool isActive() const { return active_; }

  // Reads the focus (switching on manual accessibility for the frontmost app once per process)
  // and reports it when the rules say so. Does nothing unless active and trusted.
  void refresh();
  TextFocus readTextFocus(Rect display);

  std::optional<TextFocus> lastFocus() const { return lastFocus_; }
  int notEditingStreak() const { return notEditingStreak_; }

 private:
  void send(const TextFocus& focus);

  TextFocusWatcherDeps deps_;
  bool active_ = false;
  std::optional<TextFocus> lastFocus_;
  int notEditingStreak_ = 0;
  std::set<int32_t> manualAccessibility_;  // processes already switched on, for the whole run
};

}  // namespace tavlio
