// What each phone gesture does on a Linux desktop: one shortcut (modifier keysyms plus a key
// keysym), pressed and released. The conventions are those shared by GNOME, KDE Plasma, Xfce and
// Cinnamon defaults where they agree. Pure data; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/records.h"

namespace tavlio {

struct GestureShortcut {
  std::vector<uint32_t> modifiers;  // keysyms held around the key, in press order
  uint32_t key = 0;                 // keysym
};

// nullopt for lockMac (the session lock, not a key) .
std::optional<GestureShortcut> shortcutForGesture(MacGesture gesture);

}  // namespace tavlio
