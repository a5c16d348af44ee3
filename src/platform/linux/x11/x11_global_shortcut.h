// X11GlobalShortcut: the disconnect shortcut as a passive key grab (XGrabKey) on the root
// window of its own X connection, for Ctrl+Alt+Super+D. The grab is made for exactly those
// modifiers, and again with Num Lock on (a keypad state, not a modifier the user holds); Shift,
// Caps Lock or any other modifier make it not match. Another client holding the same grab makes
// start() fail with a line that says so. The connection is read on the main queue when it has
// something (FdWakeup), so an idle shortcut costs nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "platform/global_shortcut.h"

namespace tavlio {

// Which X modifier bits the keyboard's modifier map gives Alt, Super and Num Lock.
struct ModifierBits {
  unsigned alt = 1u << 3;      // Mod1
  unsigned super = 1u << 6;    // Mod4
  unsigned numLock = 1u << 4;  // Mod2
};
// The modifier states the key is grabbed with.
std::vector<unsigned> disconnectGrabStates(const ModifierBits& bits);
// Whether a key event's state is the shortcut's: Ctrl, Alt and Super, nothing else but Num Lock
// (pointer-button bits ignored).
bool isDisconnectState(unsigned state, const ModifierBits& bits);

class X11GlobalShortcut : public GlobalShortcut {
 public:
  // `displayName` empty: $DISPLAY.
  X11GlobalShortcut(std::string displayName, std::shared_ptr<SerialQueue> mainQueue);
  ~X11GlobalShortcut() override;

  Result<void> start(std::function<void()> pressed) override;
  void stop() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlio
