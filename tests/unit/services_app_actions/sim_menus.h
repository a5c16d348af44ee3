// Menu bars of the simulated desktop, built the way the toolkits here lay them out: a menu bar
// whose menus hold their items directly.
#pragma once

#include <memory>
#include <string>

#include "platform/sim/input/sim_accessibility.h"

namespace tavlio {

inline std::shared_ptr<SimElement> makeMenuBar() {
  auto bar = std::make_shared<SimElement>();
  bar->roleValue = ElementRole::menuBar;
  return bar;
}

inline std::shared_ptr<SimElement> addMenu(SimElement& parent, std::string title) {
  auto menu = parent.addChild(ElementRole::menu);
  menu->nameValue = std::move(title);
  return menu;
}

// An item with Control plus `key` as its shortcut (none with an empty key).
inline std::shared_ptr<SimElement> addItem(SimElement& menu, std::string title, std::string key) {
  auto item = menu.addChild(ElementRole::menuItem);
  item->nameValue = std::move(title);
  if (!key.empty())
    item->shortcutValue = KeyChord{std::move(key), true};
  return item;
}

}  // namespace tavlio
