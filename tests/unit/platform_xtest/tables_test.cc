/*
 * Checks the lookup tables that turn key codes, modifier flags, code points and gestures into X
 * keysyms, and accessibility roles and key binding strings into the host's own types. Each table
 * test walks an array of inputs with expected results and calls the lookup directly, with no state
 * carried from one row to the next. An empty optional is the expected answer for input that has no
 * mapping, so callers have to handle it. Failure messages print the input, which identifies the
 * row. The tests open no display or accessibility bus themselves.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/input_events.h"
#include "platform/linux/atspi/atspi_key_binding.h"
#include "platform/linux/atspi/atspi_roles.h"
#include "platform/linux/xtest/gesture_table.h"
#include "platform/linux/xtest/key_table.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <atspi/atspi.h>

namespace tavlio {
namespace {

TEST(KeyTable, VirtualKeyCodesMapToTheirKeysyms) {
  struct Case {
    uint16_t code;
    // Expected keysyms under the two CommandKeyRole values. The columns differ just for the two
    // Command codes: 0x37 gives Control_L in one role and Super_L in the other, while the Control
    // key 0x3B stays Control_L in both.
    std::optional<uint32_t> control, super;
  } cases[] = {
      {0x00, XK_a, XK_a},
      {0x08, XK_c, XK_c},
      {0x12, XK_1, XK_1},
      {0x18, XK_equal, XK_equal},
      {0x24, XK_Return, XK_Return},
      {0x30, XK_Tab, XK_Tab},
      {0x31, XK_space, XK_space},
      {0x33, XK_BackSpace, XK_BackSpace},
      {0x35, XK_Escape, XK_Escape},
      {0x75, XK_Delete, XK_Delete},
      {0x7A, XK_F1, XK_F1},
      {0x67, XK_F11, XK_F11},
      {0x7B, XK_Left, XK_Left},
      {0x7E, XK_Up, XK_Up},
      {0x4C, XK_KP_Enter, XK_KP_Enter},
      {0x37, XK_Control_L, XK_Super_L},  // Command
      {0x36, XK_Control_R, XK_Super_R},  // right Command
      {0x3B, XK_Control_L, XK_Control_L},
      {0x3A, XK_Alt_L, XK_Alt_L},
      {0x38, XK_Shift_L, XK_Shift_L},
      {0x34, std::nullopt, std::nullopt},  // no key
      {0x3F, std::nullopt, std::nullopt},  // Fn
      {0x7F, std::nullopt, std::nullopt},
      {0xFFFF, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keysymForKeyCode(c.code, CommandKeyRole::control), c.control) << c.code;
    EXPECT_EQ(keysymForKeyCode(c.code, CommandKeyRole::super), c.super) << c.code;
  }
  // Every letter of the ANSI block maps to a distinct lower-case letter.
  std::set<uint32_t> letters;
  // The scan stops before 0x30 and keeps only results from a to z, so digits, punctuation and
  // codes without a key drop out. Because the set merges duplicates, a size of 26 proves that no
  // letter is missing; two codes sharing a letter at the expense of another would leave 25.
  for (uint16_t code = 0; code < 0x30; ++code) {
    auto k = keysymForKeyCode(code, CommandKeyRole::control);
    if (k && *k >= XK_a && *k <= XK_z)
      letters.insert(*k);
  }
  EXPECT_EQ(letters.size(), 26u);
}

TEST(KeyTable, ModifierFlags) {
  using V = std::vector<uint32_t>;
  struct Case {
    uint64_t flags;
    // The vectors are compared element by element, so order counts as well as content. Command
    // with Control gives one Control_L in the control role, since both flags land on the same key
    // and it must not be listed twice; in the super role it gives Control_L, then Super_L.
    V control, super;
  } cases[] = {
      {0, {}, {}},
      {kFlagCommand, {XK_Control_L}, {XK_Super_L}},
      {kFlagCommand | kFlagControl, {XK_Control_L}, {XK_Control_L, XK_Super_L}},
      {kFlagShift | kFlagOption, {XK_Shift_L, XK_Alt_L}, {XK_Shift_L, XK_Alt_L}},
      {kFlagCapsLock, {}, {}},
      {0x100 /* device-dependent bits */, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modifierKeysymsForFlags(c.flags, CommandKeyRole::control), c.control) << c.flags;
    EXPECT_EQ(modifierKeysymsForFlags(c.flags, CommandKeyRole::super), c.super) << c.flags;
  }
  // This check goes by key code, not by flag: 0x37 is Command and 0x38 is Shift, while 0x08 is the
  // letter C.
  EXPECT_TRUE(isModifierKeyCode(0x37));
  EXPECT_TRUE(isModifierKeyCode(0x38));
  EXPECT_FALSE(isModifierKeyCode(0x08));
}

TEST(KeyTable, CodePointKeysyms) {
  struct Case {
    char32_t cp;
    // Printable Latin-1 characters have keysyms equal to their code points, so 0xE9 is XK_eacute.
    // Above that range the keysym is 0x01000000 plus the code point, so 0x2713 becomes 0x1002713.
    // Newline and tab map to the keys that produce them; the other control characters, the
    // surrogate 0xD800 and 0x110000, one past the last Unicode code point, give nothing.
    std::optional<uint32_t> keysym;
  } cases[] = {
      {U'a', XK_a},
      {U'A', XK_A},
      {U'~', XK_asciitilde},
      {0xE9, XK_eacute},
      {0xA0, XK_nobreakspace},
      {0x2713, 0x1002713},
      {0x65E5, 0x10065E5},
      {0x1F600, 0x101F600},
      {U'\n', XK_Return},
      {U'\t', XK_Tab},
      {0x07, std::nullopt},
      {0x7F, std::nullopt},
      {0x85, std::nullopt},
      {0xD800, std::nullopt},
      {0x110000, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keysymForCodePoint(c.cp), c.keysym) << uint32_t(c.cp);
}

TEST(GestureTable, EveryGestureButLockHasADesktopShortcut) {
  struct Case {
    MacGesture gesture;
    // Compared in order, so previousApp must yield Alt before Shift. The media and brightness keys
    // stand alone, with an empty list.
    std::vector<uint32_t> modifiers;
    uint32_t key;
  } cases[] = {
      {MacGesture::missionControl, {XK_Super_L}, XK_s},
      {MacGesture::appExpose, {XK_Alt_L}, XK_grave},
      {MacGesture::spaceLeft, {XK_Control_L, XK_Alt_L}, XK_Left},
      {MacGesture::spaceRight, {XK_Control_L, XK_Alt_L}, XK_Right},
      {MacGesture::showDesktop, {XK_Super_L}, XK_d},
      {MacGesture::nextApp, {XK_Alt_L}, XK_Tab},
      {MacGesture::previousApp, {XK_Alt_L, XK_Shift_L}, XK_Tab},
      {MacGesture::spotlight, {XK_Alt_L}, XK_F2},
      {MacGesture::zoomIn, {XK_Control_L}, XK_plus},
      {MacGesture::zoomOut, {XK_Control_L}, XK_minus},
      {MacGesture::playPause, {}, XF86XK_AudioPlay},
      {MacGesture::nextTrack, {}, XF86XK_AudioNext},
      {MacGesture::previousTrack, {}, XF86XK_AudioPrev},
      {MacGesture::volumeUp, {}, XF86XK_AudioRaiseVolume},
      {MacGesture::volumeDown, {}, XF86XK_AudioLowerVolume},
      {MacGesture::mute, {}, XF86XK_AudioMute},
      {MacGesture::brightnessUp, {}, XF86XK_MonBrightnessUp},
      {MacGesture::brightnessDown, {}, XF86XK_MonBrightnessDown},
  };
  for (const auto& c : cases) {
    auto s = shortcutForGesture(c.gesture);
    // Has to be fatal: the next lines dereference s.
    ASSERT_TRUE(s.has_value()) << static_cast<int>(c.gesture);
    EXPECT_EQ(s->modifiers, c.modifiers) << static_cast<int>(c.gesture);
    EXPECT_EQ(s->key, c.key) << static_cast<int>(c.gesture);
  }
  // No shortcut exists for this gesture, so the lookup reports that with an empty optional instead
  // of some neutral key.
  EXPECT_FALSE(shortcutForGesture(MacGesture::lockMac).has_value());
}

TEST(AtspiRoleTable, MapsToolkitRolesOntoTheHostsRoles) {
  struct Case {
    AtspiRole atspi;
    // The same toolkit role can map to two host roles depending on this flag: an editable combo
    // box is a comboBox, one that is not is a popUpButton.
    bool editable;
    ElementRole role;
  } cases[] = {
      {ATSPI_ROLE_ENTRY, true, ElementRole::textField},
      {ATSPI_ROLE_PASSWORD_TEXT, true, ElementRole::textField},
      {ATSPI_ROLE_TEXT, true, ElementRole::textArea},
      {ATSPI_ROLE_COMBO_BOX, true, ElementRole::comboBox},
      {ATSPI_ROLE_COMBO_BOX, false, ElementRole::popUpButton},
      {ATSPI_ROLE_SLIDER, false, ElementRole::slider},
      {ATSPI_ROLE_CHECK_BOX, false, ElementRole::checkBox},
      {ATSPI_ROLE_SCROLL_BAR, false, ElementRole::scrollBar},
      {ATSPI_ROLE_SPLIT_PANE, false, ElementRole::splitter},
      {ATSPI_ROLE_LEVEL_BAR, false, ElementRole::levelIndicator},
      {ATSPI_ROLE_FRAME, false, ElementRole::window},
      {ATSPI_ROLE_DIALOG, false, ElementRole::window},
      {ATSPI_ROLE_TOOL_BAR, false, ElementRole::toolbar},
      {ATSPI_ROLE_PANEL, false, ElementRole::group},
      {ATSPI_ROLE_LABEL, false, ElementRole::staticText},
      {ATSPI_ROLE_UNKNOWN, false, ElementRole::unknown},
      {ATSPI_ROLE_PUSH_BUTTON, false, ElementRole::button},
      {ATSPI_ROLE_PAGE_TAB, false, ElementRole::pageTab},
      {ATSPI_ROLE_MENU_BAR, false, ElementRole::menuBar},
      {ATSPI_ROLE_MENU, false, ElementRole::menu},
      {ATSPI_ROLE_POPUP_MENU, false, ElementRole::popUpMenu},
      {ATSPI_ROLE_MENU_ITEM, false, ElementRole::menuItem},
      {ATSPI_ROLE_CHECK_MENU_ITEM, false, ElementRole::menuItem},
      {ATSPI_ROLE_RADIO_MENU_ITEM, false, ElementRole::menuItem},
      {ATSPI_ROLE_ICON, false, ElementRole::other},
      {ATSPI_ROLE_TOGGLE_BUTTON, false, ElementRole::checkBox},
  };
  for (const auto& c : cases)
    EXPECT_EQ(elementRoleForAtspi(c.atspi, c.editable), c.role) << c.atspi;
}

TEST(AtspiKeyBinding, ReadsTheAcceleratorOfEachToolkitsSpelling) {
  struct Case {
    const char* binding;
    // The chord's fields after the key are, in order, control, shift, alt and super, as the rows
    // show. In the three-part GTK form only the last part counts: "s;<Alt>f:s;" has an empty one
    // and gives nothing, although its mnemonic is filled in. An unknown modifier rejects the whole
    // binding, and so does a modifier without a key. In "Ctrl++" the first plus separates and the
    // second is the key, returned by its keysym name "plus"; "Del" likewise becomes "Delete",
    // while the case of letters is kept.
    std::optional<KeyChord> chord;
  } cases[] = {
      {"s;<Alt>f:s;<Primary>s", KeyChord{"s", true}},  // GTK: mnemonic;full;accelerator
      {"e;<Alt>f:e;<Primary><Shift>e", KeyChord{"e", true, true}},
      {";;F5", KeyChord{"F5"}},
      {"<Control><Alt>Delete", KeyChord{"Delete", true, false, true}},
      {"<Super>o", KeyChord{"o", false, false, false, true}},
      {"s;<Alt>f:s;", std::nullopt},  // a mnemonic only
      {"<Bogus>s", std::nullopt},
      {"<Control>", std::nullopt},
      {"", std::nullopt},
      {"Ctrl+Shift+S", KeyChord{"S", true, true}},  // Qt
      {"Ctrl++", KeyChord{"plus", true}},
      {"Alt+F4", KeyChord{"F4", false, false, true}},
      {"Meta+E", KeyChord{"E", false, false, false, true}},
      {"Ctrl+Del", KeyChord{"Delete", true}},
      {"Hyperdrive+S", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shortcutFromKeyBinding(c.binding), c.chord) << c.binding;
}

}  // namespace
}  // namespace tavlio
