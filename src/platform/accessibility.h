// Accessibility: the desktop's accessibility tree as pointer sharing, text focus, probes, window
// controls and menu actions need it. Accessibility is called on the main thread only;
// AccessibleApps is a tree of its own for one worker queue. Elements are owned by their
// shared_ptr, are used on the thread of the tree that made them, and may outlive the
// user-interface object they stand for (their reads then fail).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  button,
  pageTab,
  menuBar,
  menu,       // a menu, or a menu-bar item or menu item that opens one
  popUpMenu,  // a menu's own list of items, when the toolkit keeps it apart from its title
  menuItem,
};

// A key combination on this desktop's keyboard, as a toolkit announces a shortcut.
struct KeyChord {
  std::string key;  // X keysym name: "s", "S", "F5", "Delete", "plus" ...
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  bool operator==(const KeyChord&) const = default;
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
  // The children in order; empty when none or unreadable.
  virtual std::vector<std::shared_ptr<AccessibleElement>> children() = 0;
  // The name (title, label text) and the description; nullopt when unreadable.
  virtual std::optional<std::string> name() = 0;
  virtual std::optional<std::string> description() = 0;
  // Whether the element can be used now (a menu item that is not greyed out).
  virtual bool isEnabled() = 0;
  // The keyboard shortcut that triggers it (menu items); nullopt when none or unreadable.
  virtual std::optional<KeyChord> shortcut() = 0;
  // Performs its default action (press, activate, click); false when that failed.
  virtual bool press() = 0;
};

// What a window's own close and minimize controls are.
enum class WindowButton { close, minimize };

// The applications' trees for a worker queue (window-control scans, menu reads): every call
// answers within the tree's call timeout or counts as unreadable. Used on one queue only.
class AccessibleApps {
 public:
  virtual ~AccessibleApps() = default;
  // The process of the frontmost application, if known.
  virtual std::optional<int32_t> frontmostProcess() = 0;
  // The application's name as it gives it; nullopt when unreadable.
  virtual std::optional<std::string> applicationName(int32_t pid) = 0;
  // The application's focused window, or else its main (active, else first showing) window.
  virtual std::shared_ptr<AccessibleElement> focusedWindow(int32_t pid) = 0;
  // A window's own close or minimize control (drawn by the application or by the window
  // manager around it); null when it has none that can be pressed.
  virtual std::shared_ptr<AccessibleElement> windowButton(AccessibleElement& window,
                                                          WindowButton which) = 0;
  // The menu bar of the application's front window; null when it has none.
  virtual std::shared_ptr<AccessibleElement> menuBar(int32_t pid) = 0;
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
