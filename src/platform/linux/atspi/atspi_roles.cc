/*
 * Translates AT-SPI role numbers into ElementRole values by a linear search of a constant table,
 * with the combo box decided separately because it also depends on the editable state.
 */
#include "platform/linux/atspi/atspi_roles.h"

#include <atspi/atspi.h>

namespace tavlio {
namespace {

struct RoleEntry {
  AtspiRole atspi;
  ElementRole role;
};

// Each AT-SPI role appears once, so the order of rows does not affect the result. The three roles
// mapped to `window` are the same ones isWindowRole() in atspi_apps.cc accepts, so a change to one
// belongs in the other too.
constexpr RoleEntry kRoles[] = {
    {ATSPI_ROLE_ENTRY, ElementRole::textField},
    {ATSPI_ROLE_PASSWORD_TEXT, ElementRole::textField},
    {ATSPI_ROLE_TEXT, ElementRole::textArea},
    {ATSPI_ROLE_PARAGRAPH, ElementRole::textArea},
    {ATSPI_ROLE_DOCUMENT_TEXT, ElementRole::textArea},
    {ATSPI_ROLE_EDITBAR, ElementRole::textField},
    {ATSPI_ROLE_SLIDER, ElementRole::slider},
    {ATSPI_ROLE_CHECK_BOX, ElementRole::checkBox},
    {ATSPI_ROLE_TOGGLE_BUTTON, ElementRole::checkBox},
    {ATSPI_ROLE_SCROLL_BAR, ElementRole::scrollBar},
    {ATSPI_ROLE_SPLIT_PANE, ElementRole::splitter},
    {ATSPI_ROLE_LEVEL_BAR, ElementRole::levelIndicator},
    {ATSPI_ROLE_FRAME, ElementRole::window},
    {ATSPI_ROLE_WINDOW, ElementRole::window},
    {ATSPI_ROLE_DIALOG, ElementRole::window},
    {ATSPI_ROLE_TOOL_BAR, ElementRole::toolbar},
    {ATSPI_ROLE_PANEL, ElementRole::group},
    {ATSPI_ROLE_FILLER, ElementRole::group},
    {ATSPI_ROLE_GROUPING, ElementRole::group},
    {ATSPI_ROLE_SECTION, ElementRole::group},
    {ATSPI_ROLE_LABEL, ElementRole::staticText},
    {ATSPI_ROLE_STATIC, ElementRole::staticText},
    {ATSPI_ROLE_UNKNOWN, ElementRole::unknown},
    {ATSPI_ROLE_PUSH_BUTTON, ElementRole::button},
    {ATSPI_ROLE_PAGE_TAB, ElementRole::pageTab},
    {ATSPI_ROLE_MENU_BAR, ElementRole::menuBar},
    {ATSPI_ROLE_MENU, ElementRole::menu},
    {ATSPI_ROLE_POPUP_MENU, ElementRole::popUpMenu},
    {ATSPI_ROLE_MENU_ITEM, ElementRole::menuItem},
    {ATSPI_ROLE_CHECK_MENU_ITEM, ElementRole::menuItem},
    {ATSPI_ROLE_RADIO_MENU_ITEM, ElementRole::menuItem},
};

}  // namespace

// `editable` matters for combo boxes alone; an editable text role maps the same as a fixed one. A
// role missing from the table gives `other`, which is distinct from `unknown`, the result for an
// element that itself reports ATSPI_ROLE_UNKNOWN.
ElementRole elementRoleForAtspi(int role, bool editable) {
  if (role == ATSPI_ROLE_COMBO_BOX)
    return editable ? ElementRole::comboBox : ElementRole::popUpButton;
  for (const RoleEntry& e : kRoles) {
    if (e.atspi == role)
      return e.role;
  }
  return ElementRole::other;
}

}  // namespace tavlio
