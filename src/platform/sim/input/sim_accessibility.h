// SimAccessibility: an in-memory accessibility tree for tests. Elements are plain values the
// test builds and changes; elementAt returns the last-added element whose frame holds the point.
// Use from the test's thread (the main queue of a SimScheduler).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/accessibility.h"

namespace tavlio {

class SimElement : public AccessibleElement {
 public:
  ElementRole role() override { return roleValue; }
  bool isValueSettable() override { return valueSettable; }
  std::optional<Point> position() override { return positionValue; }
  std::optional<Size> size() override { return sizeValue; }
  std::shared_ptr<AccessibleElement> window() override { return windowValue.lock(); }

  ElementRole roleValue = ElementRole::other;
  bool valueSettable = false;
  std::optional<Point> positionValue;
  std::optional<Size> sizeValue;
  std::weak_ptr<SimElement> windowValue;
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
