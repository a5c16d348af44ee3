// Accessibility: the desktop's accessibility tree as pointer sharing, text focus and probes need
// it. Called on the main thread only; elements are owned by their shared_ptr and may outlive the
// user-interface object they stand for (their reads then fail).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/geometry.h"

namespace tavlio {

// The roles the host distinguishes; a realisation maps its toolkit roles onto them in one table.
// `other` is every role not listed, and also a role that cannot be read.
enum class ElementRole {
  other,
  textField,
  textArea,
  comboBox,
  searchField,
  slider,
  checkBox,
  popUpButton,
  scrollBar,
  valueIndicator,
  splitter,
  handle,
  levelIndicator,
  window,
  toolbar,
  group,
  staticText,
  unknown,
};

class AccessibleElement {
 public:
  virtual ~AccessibleElement() = default;
  virtual ElementRole role() = 0;
  // Whether the element's value can be set by the user (an editable value).
  virtual bool isValueSettable() = 0;
  // Top-left corner and size in global points; nullopt when unreadable.
  virtual std::optional<Point> position() = 0;
  virtual std::optional<Size> size() = 0;
  // The window holding the element; null when unreadable.
  virtual std::shared_ptr<AccessibleElement> window() = 0;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Whether the host may read the tree (the user granted or enabled it).
  virtual bool isTrusted() = 0;
  // The element with keyboard focus, null when none or unreadable.
  virtual std::shared_ptr<AccessibleElement> focusedElement() = 0;
  // The deepest element at a global point, null when none.
  virtual std::shared_ptr<AccessibleElement> elementAt(Point point) = 0;
  // The process of the frontmost application, if known.
  virtual std::optional<int32_t> frontmostProcess() = 0;
  // Asks an application that builds its tree only on demand to expose it.
  virtual void enableManualAccessibility(int32_t pid) = 0;
};

}  // namespace tavlio
