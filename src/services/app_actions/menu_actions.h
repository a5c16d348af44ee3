// Reading the useful commands of an application's menu bar: the items with a keyboard shortcut
// the phone can type, ranked by menu and kept in menu order, at most 12. Pure functions over an
// accessibility tree; run on the reader's queue.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "protocol/records.h"

namespace tavlio {

inline constexpr size_t kMaxAppActions = 12;

// What the phone's Command key produces on this desktop (the input injector's key mapping).
enum class PhoneCommandKey { control, super };

struct MenuAction {
  int rank = 2;      // of its top-level menu: "Format" 0, "File" and "Edit" 1, others 2
  int position = 0;  // 1-based, counting every item looked at, kept or not
  std::string title;
  std::string menu;
  std::string shortcut;  // as the phone's keys: "⇧⌘S"
  std::shared_ptr<AccessibleElement> element;
};

// A toolkit label without its mnemonic marks: "_Save As" -> "Save As", "__" -> "_".
std::string stripMnemonic(const std::string& label);
// Whether an item with this (stripped) title is never offered.
bool isSkippedTitle(const std::string& title);
// The rank of a top-level menu by its (stripped) title.
int menuRank(const std::string& menu);
// The phone keys that type `chord` under the mapping, in the order ⌃ ⌥ ⇧ ⌘ then the key;
// nullopt when the phone cannot type it.
std::optional<std::string> phoneShortcut(const KeyChord& chord, PhoneCommandKey command);

// Every item of the menu bar that qualifies, in menu order.
std::vector<MenuAction> readMenuActions(AccessibleElement& menuBar, PhoneCommandKey command);
// At most 12, the highest ranks first and earlier positions first, listed in menu order.
std::vector<MenuAction> selectMenuActions(std::vector<MenuAction> actions);
// The app name, then title and shortcut of each action, joined with "|".
std::string actionsSignature(const std::string& appName, const std::vector<MenuAction>& actions);

}  // namespace tavlio
