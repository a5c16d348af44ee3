/*
 * Maps a gesture to the key chord that stands for it, through one switch with no state. The result
 * is only a description: the caller has to press the modifiers in the order listed, strike the key
 * and let go again. Gestures without a chord give nullopt, so callers must check before using the
 * result.
 */
#include "platform/linux/xtest/gesture_table.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace tavlio {

std::optional<GestureShortcut> shortcutForGesture(MacGesture gesture) {
  switch (gesture) {
    case MacGesture::missionControl:  // the overview of all windows and workspaces
      return GestureShortcut{{XK_Super_L}, XK_s};
    case MacGesture::appExpose:  // the windows of the current application
      return GestureShortcut{{XK_Alt_L}, XK_grave};
    case MacGesture::spaceLeft:
      return GestureShortcut{{XK_Control_L, XK_Alt_L}, XK_Left};
    case MacGesture::spaceRight:
      return GestureShortcut{{XK_Control_L, XK_Alt_L}, XK_Right};
    case MacGesture::showDesktop:
      return GestureShortcut{{XK_Super_L}, XK_d};
    case MacGesture::nextApp:
      return GestureShortcut{{XK_Alt_L}, XK_Tab};
    case MacGesture::previousApp:
      // Same key as nextApp; the added Shift reverses the direction. Alt comes first in the list,
      // so it goes down before Shift.
      return GestureShortcut{{XK_Alt_L, XK_Shift_L}, XK_Tab};
    case MacGesture::spotlight:  // the launcher / run dialog
      return GestureShortcut{{XK_Alt_L}, XK_F2};
    case MacGesture::zoomIn:
      // The key is named by its symbol, so Shift is not among the modifiers even though a US
      // layout has plus on a shifted key.
      return GestureShortcut{{XK_Control_L}, XK_plus};
    case MacGesture::zoomOut:
      return GestureShortcut{{XK_Control_L}, XK_minus};
    case MacGesture::playPause:
      // Media keys have keysyms of their own, so from here on the modifier list is empty.
      return GestureShortcut{{}, XF86XK_AudioPlay};
    case MacGesture::nextTrack:
      return GestureShortcut{{}, XF86XK_AudioNext};
    case MacGesture::previousTrack:
      return GestureShortcut{{}, XF86XK_AudioPrev};
    case MacGesture::volumeUp:
      return GestureShortcut{{}, XF86XK_AudioRaiseVolume};
    case MacGesture::volumeDown:
      return GestureShortcut{{}, XF86XK_AudioLowerVolume};
    case MacGesture::mute:
      return GestureShortcut{{}, XF86XK_AudioMute};
    case MacGesture::brightnessUp:
      return GestureShortcut{{}, XF86XK_MonBrightnessUp};
    case MacGesture::brightnessDown:
      return GestureShortcut{{}, XF86XK_MonBrightnessDown};
    case MacGesture::lockMac:
      return std::nullopt;
  }
  // Reached when no case matches. The switch has no default, which lets a compiler warn when a new
  // enumerator is left out.
  return std::nullopt;
}

}  // namespace tavlio
