/*
 * Turns an application's accessible menu tree into the short list of commands offered to the
 * phone. readMenuActions walks the tree, filters items by title, enabled state and typeable
 * shortcut, and numbers them as it goes. selectMenuActions trims that list by rank and uses the
 * numbers to get back to menu order. actionsSignature condenses a set into one string that can be
 * compared with another. No state is kept between calls.
 */
#include "services/app_actions/menu_actions.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tavlio {
namespace {

// Exact titles never offered: editing and window commands the phone has its own way to give,
// and the ones that end or configure the application.
constexpr std::string_view kSkippedTitles[] = {
    "Undo",
    "Redo",
    "Cut",
    "Copy",
    "Paste",
    "Select All",
    "Delete",
    "Close Window",
    "Close",
    "Minimize",
    "Zoom",
    "Quit",
    "Hide",
    "Hide Others",
    "Show All",
    "Settings…",
    "Preferences…",
    "Emoji & Symbols",
    "Start Dictation…",
    "AutoFill",
    "Enter Full Screen",
    "Exit Full Screen",
    "Bring All to Front",
    "Paste and Match Style",
    "Paste Style",
    "Copy Style",
    // The spellings of this desktop's toolkits.
    "Preferences",
    "Preferences...",
    "Settings",
    "Settings...",
    "Keyboard Shortcuts",
};

// Compared after the mnemonic marks are stripped, so "_Help" is skipped too, with everything below
// it; items there do not advance the position count.
constexpr std::string_view kSkippedMenus[] = {"Window", "Help"};

// The keysym is compared with its exact case: "Return" is found, "return" is not. Two keysyms may
// share one glyph, as Page_Up and Prior do.
struct KeyName {
  std::string_view keysym;
  std::string_view shown;
};

// Named keys the phone's keyboard has, as a shortcut shows them.
constexpr KeyName kNamedKeys[] = {
    {"plus", "+"},       {"minus", "-"},  {"equal", "="},       {"comma", ","},
    {"period", "."},     {"slash", "/"},  {"backslash", "\\"},  {"semicolon", ";"},
    {"apostrophe", "'"}, {"grave", "`"},  {"bracketleft", "["}, {"bracketright", "]"},
    {"space", "Space"},  {"Return", "↩"}, {"Tab", "⇥"},         {"Escape", "⎋"},
    {"BackSpace", "⌫"},  {"Delete", "⌦"}, {"Left", "←"},        {"Right", "→"},
    {"Up", "↑"},         {"Down", "↓"},   {"Home", "↖"},        {"End", "↘"},
    {"Page_Up", "⇞"},    {"Prior", "⇞"},  {"Page_Down", "⇟"},   {"Next", "⇟"},
};

// Tries letters and digits, then the named keys, then function keys; "s" gives "S" and "comma"
// gives ",". A bare punctuation character such as "," is not found, because the table lists keysym
// names. The nullopt makes the caller reject the whole shortcut.
std::optional<std::string> shownKey(const std::string& key) {
  if (key.size() == 1) {
    // std::isalnum and std::toupper are undefined for negative values, which a plain char can hold
    // for bytes above 127.
    unsigned char c = static_cast<unsigned char>(key[0]);
    if (std::isalnum(c))
      return std::string(1, static_cast<char>(std::toupper(c)));
  }
  for (const KeyName& k : kNamedKeys) {
    if (k.keysym == key)
      return std::string(k.shown);
  }
  // Function keys F1 to F20.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' &&
      std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // At most two digits get here, so stoi can neither throw nor overflow. "F12" passes, while
    // "F0" and "F21" end in nullopt.
    int n = std::stoi(key.substr(1));
    if (n >= 1 && n <= 20)
      return key;
  }
  return std::nullopt;
}

// The entries under a menu title or submenu item: the children of its own list of items when
// the toolkit keeps one apart, else its children.
std::vector<std::shared_ptr<AccessibleElement>> entriesOf(
    std::vector<std::shared_ptr<AccessibleElement>> children) {
  // Only the first child is tested; when it is a pop-up menu, its siblings are left out. The
  // returned list may hold null elements, which the callers check for.
  if (!children.empty() && children.front() && children.front()->role() == ElementRole::popUpMenu)
    return children.front()->children();
  return children;
}

}  // namespace

std::string stripMnemonic(const std::string& label) {
  std::string out;
  out.reserve(label.size());
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '_') {
      out.push_back(label[i]);
    } else if (i + 1 < label.size() && label[i + 1] == '_') {
      out.push_back('_');
      // Steps over the second underscore of the pair, so "____" gives "__"; otherwise it would be
      // taken as the start of another pair.
      ++i;
    }
  }
  return out;
}

// The whole title must match, case included: "Quit" is skipped, "Quit Editor" is not.
bool isSkippedTitle(const std::string& title) {
  return std::find(std::begin(kSkippedTitles), std::end(kSkippedTitles), title) !=
         std::end(kSkippedTitles);
}

int menuRank(const std::string& menu) {
  // A higher rank survives trimming longer, so "Format" items are the first to go when more than
  // twelve qualify.
  if (menu == "Format")
    return 0;
  if (menu == "File" || menu == "Edit")
    return 1;
  return 2;
}

std::optional<std::string> phoneShortcut(const KeyChord& chord, PhoneCommandKey command) {
  auto key = shownKey(chord.key);
  if (!key)
    return std::nullopt;
  // Control+Shift+S reads "⇧⌘S" under the control mapping, where the phone's Command key makes
  // Control, and "⌃⇧S" under the super mapping.
  bool controlGlyph = false, commandGlyph = false;
  if (command == PhoneCommandKey::control) {
    if (chord.super)
      return std::nullopt;  // the phone's keys make no Super here
    commandGlyph = chord.control;
  } else {
    controlGlyph = chord.control;
    commandGlyph = chord.super;
  }
  std::string out;
  if (controlGlyph)
    out += "⌃";
  if (chord.alt)
    out += "⌥";
  if (chord.shift)
    out += "⇧";
  if (commandGlyph)
    out += "⌘";
  return out + *key;
}

std::vector<MenuAction> readMenuActions(AccessibleElement& menuBar, PhoneCommandKey command) {
  std::vector<MenuAction> out;
  int position = 0;
  for (auto& top : menuBar.children()) {
    if (!top)
      continue;
    std::string menu = stripMnemonic(top->name().value_or(""));
    if (std::find(std::begin(kSkippedMenus), std::end(kSkippedMenus), menu) !=
        std::end(kSkippedMenus))
      continue;
    auto children = top->children();
    if (children.empty())
      continue;
    for (auto& entry : entriesOf(std::move(children))) {
      if (!entry)
        continue;
      std::vector<std::shared_ptr<AccessibleElement>> candidates;
      auto sub = entry->children();
      // An entry with children is not offered itself, only its items are. An item of a submenu is
      // judged as a plain item even if it has children of its own.
      if (sub.empty())
        candidates.push_back(entry);
      else
        candidates = entriesOf(std::move(sub));  // one level of submenu, no deeper
      for (auto& candidate : candidates) {
        // Counted ahead of the checks, so kept items may be numbered 2, 5, 9, yet positions stay
        // unique and increasing across all menus.
        ++position;
        if (!candidate)
          continue;
        std::string title = stripMnemonic(candidate->name().value_or(""));
        if (title.empty() || isSkippedTitle(title) || !candidate->isEnabled())
          continue;
        auto chord = candidate->shortcut();
        if (!chord || chord->key.empty())
          continue;
        auto shortcut = phoneShortcut(*chord, command);
        if (!shortcut)
          continue;
        out.push_back({menuRank(menu), position, title, menu, *shortcut, candidate});
      }
    }
  }
  return out;
}

std::vector<MenuAction> selectMenuActions(std::vector<MenuAction> actions) {
  // This sort decides who survives the cut. With ten "File" items and five "View" items, all five
  // of "View" stay and the first seven of "File" fill the rest.
  std::stable_sort(actions.begin(), actions.end(), [](const MenuAction& a, const MenuAction& b) {
    if (a.rank != b.rank)
      return a.rank > b.rank;
    return a.position < b.position;
  });
  if (actions.size() > kMaxAppActions)
    actions.resize(kMaxAppActions);
  std::stable_sort(actions.begin(), actions.end(), [](const MenuAction& a, const MenuAction& b) {
    return a.position < b.position;
  });
  return actions;
}

// Save with "⌘S" in Editor gives "Editor|Save⌘S". Menu, rank and position are left out, so a
// command that changes menus without changing the order gives the same string.
std::string actionsSignature(const std::string& appName, const std::vector<MenuAction>& actions) {
  std::string out = appName;
  for (const MenuAction& a : actions)
    out += "|" + a.title + a.shortcut;
  return out;
}

}  // namespace tavlio
