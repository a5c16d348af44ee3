// Which menu items become actions, in which order, and how their shortcuts read on the phone.
#include "services/app_actions/menu_actions.h"

#include <gtest/gtest.h>

#include <array>

#include "sim_menus.h"

namespace tavlio {
namespace {

std::vector<std::string> titles(const std::vector<MenuAction>& actions) {
  std::vector<std::string> out;
  for (auto& a : actions)
    out.push_back(a.menu + ":" + a.title);
  return out;
}

std::vector<MenuAction> read(SimElement& bar) {
  return selectMenuActions(readMenuActions(bar, PhoneCommandKey::control));
}

// Menus "File", "Edit", "View" and "Format" with `counts` items each, every one with a shortcut.
std::shared_ptr<SimElement> fourMenus(std::array<int, 4> counts) {
  auto bar = makeMenuBar();
  const char* names[] = {"File", "Edit", "View", "Format"};
  char key = 'a';
  for (int m = 0; m < 4; ++m) {
    auto menu = addMenu(*bar, names[m]);
    for (int i = 1; i <= counts[m]; ++i)
      addItem(*menu, std::string(names[m]) + " " + std::to_string(i), std::string(1, key++));
  }
  return bar;
}

TEST(MenuActions, TwelveAtMostByMenuRankListedInMenuOrder) {
  // 30 items: the eight of View come first, then the first four of File and Edit in menu order;
  // Format's never.
  auto actions = read(*fourMenus({8, 8, 8, 6}));
  EXPECT_EQ(titles(actions),
            (std::vector<std::string>{"File:File 1", "File:File 2", "File:File 3", "File:File 4",
                                      "View:View 1", "View:View 2", "View:View 3", "View:View 4",
                                      "View:View 5", "View:View 6", "View:View 7", "View:View 8"}));
  // With fewer, Format's fill the rest, still in menu order.
  actions = read(*fourMenus({3, 2, 2, 6}));
  EXPECT_EQ(titles(actions),
            (std::vector<std::string>{"File:File 1", "File:File 2", "File:File 3", "Edit:Edit 1",
                                      "Edit:Edit 2", "View:View 1", "View:View 2",
                                      "Format:Format 1", "Format:Format 2", "Format:Format 3",
                                      "Format:Format 4", "Format:Format 5"}));
  // Fourteen rank-2 items: the first twelve in menu order.
  actions = read(*fourMenus({0, 0, 14, 0}));
  ASSERT_EQ(actions.size(), 12u);
  EXPECT_EQ(actions.back().title, "View 12");
}

TEST(MenuActions, SkippedTitlesAndMenus) {
  auto bar = makeMenuBar();
  // The first two menus are kept (this desktop has no system or application menu to drop).
  auto file = addMenu(*bar, "_File");
  auto edit = addMenu(*bar, "Edit");
  struct Case {
    const char* title;
    bool shown;
  } cases[] = {
      {"Undo", false},
      {"Quit", false},
      {"_Quit", false},
      {"Preferences", false},
      {"Preferences…", false},
      {"Preferences...", false},
      {"Keyboard Shortcuts", false},
      {"Settings", false},
      {"Close", false},
      {"Select All", false},
      {"Quit Editor", true},
      {"Undo Typing", true},
      {"_Save", true},
      {"", false},
      {"_", false},
  };
  char key = 'a';
  for (const Case& c : cases)
    addItem(*file, c.title, std::string(1, key++));
  addItem(*edit, "Find", "f");
  addItem(*addMenu(*bar, "Window"), "Tile", "t");
  addItem(*addMenu(*bar, "_Help"), "Manual", "m");  // "Help" once its mnemonic is stripped
  addItem(*addMenu(*bar, "Tools"), "Check", "k");
  EXPECT_EQ(titles(read(*bar)),
            (std::vector<std::string>{"File:Quit Editor", "File:Undo Typing", "File:Save",
                                      "Edit:Find", "Tools:Check"}));
}

TEST(MenuActions, DisabledOrWithoutAShortcutThePhoneCanTypeAreLeftOut) {
  auto bar = makeMenuBar();
  auto file = addMenu(*bar, "File");
  addItem(*file, "Open", "o");
  addItem(*file, "Disabled", "d")->enabled = false;
  addItem(*file, "No Shortcut", "");
  addItem(*file, "Super", "u")->shortcutValue->super = true;  // no phone key makes Super here
  addItem(*file, "Insert", "Insert");                         // nor an Insert key
  EXPECT_EQ(titles(read(*bar)), (std::vector<std::string>{"File:Open"}));
}

TEST(MenuActions, OneLevelOfSubmenusAndSeparateItemListsAreOpened) {
  auto bar = makeMenuBar();
  auto file = addMenu(*bar, "File");
  auto recent = addMenu(*file, "Recent");  // a submenu: its items are the candidates
  addItem(*recent, "First", "1");
  auto deeper = addMenu(*recent, "More");  // not opened
  addItem(*deeper, "Deep", "2");
  deeper->shortcutValue = KeyChord{"3", true};  // the submenu item itself is a candidate
  // A menu whose items sit in a list of their own, as some toolkits build it.
  auto view = addMenu(*bar, "View");
  auto list = view->addChild(ElementRole::popUpMenu);
  addItem(*list, "Zoom In", "plus");
  auto sub = addMenu(*list, "Panels");
  auto subList = sub->addChild(ElementRole::popUpMenu);
  addItem(*subList, "Sidebar", "9");
  EXPECT_EQ(titles(read(*bar)),
            (std::vector<std::string>{"File:First", "File:More", "View:Zoom In", "View:Sidebar"}));
}

TEST(MenuActions, PositionsCountEveryItemLookedAt) {
  auto bar = makeMenuBar();
  auto file = addMenu(*bar, "File");
  addItem(*file, "Undo", "z");  // 1, skipped
  addItem(*file, "", "");       // 2, a separator
  addItem(*file, "Open", "o");  // 3
  auto recent = addMenu(*file, "Recent");
  addItem(*recent, "A", "1");  // 4
  addItem(*recent, "B", "2");  // 5
  auto actions = readMenuActions(*bar, PhoneCommandKey::control);
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0].position, 3);
  EXPECT_EQ(actions[1].position, 4);
  EXPECT_EQ(actions[2].position, 5);
  EXPECT_EQ(actions[0].rank, 1);
}

TEST(PhoneShortcut, TheKeysThatTypeItUnderEachMapping) {
  struct Case {
    KeyChord chord;
    PhoneCommandKey command;
    std::optional<std::string> shown;
  } cases[] = {
      {{"s", true}, PhoneCommandKey::control, "⌘S"},
      {{"s", true, true}, PhoneCommandKey::control, "⇧⌘S"},
      {{"S", true, true}, PhoneCommandKey::control, "⇧⌘S"},
      {{"s", true, false, true}, PhoneCommandKey::control, "⌥⌘S"},
      {{"s", false, false, true}, PhoneCommandKey::control, "⌥S"},
      {{"F5"}, PhoneCommandKey::control, "F5"},
      {{"plus", true}, PhoneCommandKey::control, "⌘+"},
      {{"Delete", true, true}, PhoneCommandKey::control, "⇧⌘⌦"},
      {{"s", true, false, false, true}, PhoneCommandKey::control, std::nullopt},
      {{"Insert", true}, PhoneCommandKey::control, std::nullopt},
      {{"F21", true}, PhoneCommandKey::control, std::nullopt},
      {{"", true}, PhoneCommandKey::control, std::nullopt},
      {{"s", true}, PhoneCommandKey::super, "⌃S"},
      {{"s", false, false, false, true}, PhoneCommandKey::super, "⌘S"},
      {{"s", true, true, true, true}, PhoneCommandKey::super, "⌃⌥⇧⌘S"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(phoneShortcut(c.chord, c.command), c.shown)
        << c.chord.key << " c" << c.chord.control << " s" << c.chord.shift << " a" << c.chord.alt
        << " w" << c.chord.super;
  }
}

TEST(StripMnemonic, DropsTheMarksKeepsDoubledUnderscores) {
  struct Case {
    const char* label;
    const char* stripped;
  } cases[] = {
      {"_File", "File"},  {"Save _As…", "Save As…"}, {"snake__case", "snake_case"},
      {"plain", "plain"}, {"trailing_", "trailing"}, {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stripMnemonic(c.label), c.stripped) << c.label;
}

}  // namespace
}  // namespace tavlio
