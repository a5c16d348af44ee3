// SimAccessibility: an in-memory accessibility tree for tests. Elements are plain values the
// test builds and changes; elementAt returns the last-added element whose frame holds the point.
// Use from the test's thread (the main queue of a SimScheduler).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"

namespace tavlio {

class SimElement : public AccessibleElement, public std::enable_shared_from_this<SimElement> {
 public:
  ElementRole role() override { return roleValue; }
  bool isValueSettable() override { return valueSettable; }
  std::optional<Point> position() override { return positionValue; }
  std::optional<Size> size() override { return sizeValue; }
  std::shared_ptr<AccessibleElement> window() override { return windowValue.lock(); }
  std::vector<std::shared_ptr<AccessibleElement>> children() override;
  std::optional<std::string> name() override { return nameValue; }
  std::optional<std::string> description() override { return descriptionValue; }
  bool isEnabled() override { return enabled; }
  std::optional<KeyChord> shortcut() override { return shortcutValue; }
  bool press() override {
    ++presses;
    if (onPress)
      onPress();
    return pressSucceeds;
  }

  // Adds a child and returns it (its window is this element's window, or this element).
  std::shared_ptr<SimElement> addChild(ElementRole role, std::optional<Rect> frame = std::nullopt);
  void setFrame(std::optional<Rect> frame);

  ElementRole roleValue = ElementRole::other;
  bool valueSettable = false;
  std::optional<Point> positionValue;
  std::optional<Size> sizeValue;
  std::weak_ptr<SimElement> windowValue;
  std::vector<std::shared_ptr<SimElement>> childList;
  std::optional<std::string> nameValue;
  std::optional<std::string> descriptionValue;
  bool enabled = true;
  std::optional<KeyChord> shortcutValue;
  bool pressSucceeds = true;
  int presses = 0;
  std::function<void()> onPress;
  int childReads = 0;  // how often children() was asked
};

// The applications' trees of the simulated desktop, per process.
class SimAccessibleApps : public AccessibleApps {
 public:
  struct App {
    std::string name;
    std::shared_ptr<SimElement> window;
    std::shared_ptr<SimElement> menuBar;
    std::map<WindowButton, std::shared_ptr<SimElement>> buttons;  // the window's own controls
  };
  std::optional<int32_t> frontmostProcess() override { return frontmost; }
  std::optional<std::string> applicationName(int32_t pid) override;
  std::shared_ptr<AccessibleElement> focusedWindow(int32_t pid) override;
  std::shared_ptr<AccessibleElement> windowButton(AccessibleElement& window,
                                                  WindowButton which) override;
  std::shared_ptr<AccessibleElement> menuBar(int32_t pid) override;

  std::optional<int32_t> frontmost;
  std::map<int32_t, App> apps;
};

class SimAccessibility : public Accessibility {
 public:
  bool isTrusted() override { return trusted; }
  std::shared_ptr<AccessibleElement> focusedElement() override { return focused; }
  std::shared_ptr<AccessibleElement> elementAt(Point point) override;
  std::optional<int32_t> frontmostProcess() override { return frontmost; }
  void enableManualAccessibility(int32_t pid) override { manualEnabled.push_back(pid); }

  // Adds an element with a frame (and optional window) to the hit-testing list.
  std::shared_ptr<SimElement> add(ElementRole role,
                                  Rect frame,
                                  std::shared_ptr<SimElement> window = nullptr);

  bool trusted = true;
  std::shared_ptr<SimElement> focused;
  std::optional<int32_t> frontmost;
  std::vector<int32_t> manualEnabled;
  std::vector<Point> askedAt;

 private:
  std::vector<std::shared_ptr<SimElement>> elements_;
};

}  // namespace tavlio
