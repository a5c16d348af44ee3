/*
 * Compares the window list with the last announced state and reports only changes. A window counts
 * as a hidden prompt when its owner is a listed process, its layer is not negative, it is large
 * enough and it does not touch the shaped display. One such window is enough.
 */
#include "screen/input/password_prompt.h"

#include <array>
#include <string_view>

namespace tavlio {
namespace {

constexpr double kMinWidth = 200;
constexpr double kMinHeight = 100;

// The processes that draw the desktop's authentication dialogs.
constexpr std::array<std::string_view, 14> kAuthenticationOwners = {
    "polkit-gnome-authentication-agent-1",
    "polkit-kde-authentication-agent-1",
    "polkit-mate-authentication-agent-1",
    "lxpolkit",
    "lxqt-policykit-agent",
    "xfce-polkit",
    "gcr-prompter",
    "pinentry-gtk-2",
    "pinentry-gnome3",
    "pinentry-qt",
    "pinentry-x2go",
    "ssh-askpass",
    "ksshaskpass",
    "x11-ssh-askpass",
};

// Strict comparisons: rectangles that merely share an edge do not intersect.
bool intersects(const Rect& a, const Rect& b) {
  return a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
}

}  // namespace

bool isAuthenticationOwner(const std::string& owner) {
  for (std::string_view name : kAuthenticationOwners) {
    if (owner == name)
      return true;
  }
  return false;
}

bool PasswordPromptWatch::promptHidden() {
  if (!deps_.windowList)
    return false;
  auto shaped = deps_.shapedDisplayBounds ? deps_.shapedDisplayBounds() : std::nullopt;
  for (const OnScreenWindow& w : deps_.windowList()) {
    // Desktop stacking has no layer above ordinary windows for these dialogs, so every window
    // that is not below the others counts.
    if (!isAuthenticationOwner(w.owner) || w.layer < 0)
      continue;
    // Both sizes must exceed the limits, so a window exactly 200 wide is skipped.
    if (!(w.bounds.width > kMinWidth) || !(w.bounds.height > kMinHeight))
      continue;
    // Any overlap, even partial, counts as visible to the phone. Without shaped bounds this test
    // is skipped and the prompt counts wherever it is.
    if (shaped && intersects(w.bounds, *shaped))
      continue;
    return true;
  }
  return false;
}

void PasswordPromptWatch::check() {
  bool hidden = promptHidden();
  if (hidden == passwordAlertShown_)
    return;
  // Recorded before reporting, and even when there is no receiver, so the same state is not sent
  // on every check.
  passwordAlertShown_ = hidden;
  if (deps_.reports)
    deps_.reports->macAlert(MacAlert{"password", hidden});
}

}  // namespace tavlio
