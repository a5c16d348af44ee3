/*
 * Grabs one key chord on the root window and calls back when it is pressed. start() opens a
 * connection, reads which modifier bits the keyboard uses, makes the grabs and then watches the
 * connection's descriptor; readEvents() drains it on the main queue and filters the key presses.
 * release() undoes all of this and serves stop(), a failed start() and the destructor alike.
 */
#include "platform/linux/x11/x11_global_shortcut.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/linux/x11/fd_wakeup.h"
#include "platform/linux/x11/x_connection.h"
#include "platform/linux/x11/x_error_trap.h"

namespace tavlio {
namespace {

// Leaves out the pointer button bits, which share the state field with the modifiers.
constexpr unsigned kModifierMask =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

// The modifier bit whose keys include `sym`, or 0.
unsigned bitOf(Display* display, XModifierKeymap* map, KeySym sym) {
  KeyCode code = XKeysymToKeycode(display, sym);
  // Unused slots in the modifier map hold 0, so a key the keyboard lacks would otherwise match one
  // of them.
  if (!code)
    return 0;
  for (int mod = 0; mod < 8; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == code)
        return 1u << mod;
  return 0;
}

ModifierBits readModifierBits(Display* display) {
  ModifierBits bits;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map)
    return bits;
  // A modifier that is not found keeps its default bit.
  if (unsigned b = bitOf(display, map, XK_Alt_L))
    bits.alt = b;
  if (unsigned b = bitOf(display, map, XK_Super_L))
    bits.super = b;
  if (unsigned b = bitOf(display, map, XK_Num_Lock))
    bits.numLock = b;
  XFreeModifiermap(map);
  return bits;
}

}  // namespace

std::vector<unsigned> disconnectGrabStates(const ModifierBits& bits) {
  unsigned chord = ControlMask | bits.alt | bits.super;
  // X matches a grab's modifiers exactly, so Num Lock needs a second grab. With the default bits
  // these are 4 + 8 + 64 = 76 and 76 + 16 = 92.
  return {chord, chord | bits.numLock};
}

bool isDisconnectState(unsigned state, const ModifierBits& bits) {
  // State 348 (92 plus pointer button 1) is masked to 92, then 76, and matches; adding Shift
  // leaves 77, which does not.
  return ((state & kModifierMask) & ~bits.numLock) == (ControlMask | bits.alt | bits.super);
}

struct X11GlobalShortcut::Impl {
  std::string displayName;
  std::shared_ptr<SerialQueue> mainQueue;
  Display* display = nullptr;
  KeyCode key = 0;
  ModifierBits bits;
  // Only the states whose grab succeeded, so release() gives back exactly those.
  std::vector<unsigned> grabbed;
  std::function<void()> pressed;
  std::unique_ptr<FdWakeup> wakeup;

  void readEvents() {
    if (!display || xConnectionBroken(display))
      return;
    // Reads until nothing is left: events already in Xlib's queue do not make the descriptor
    // readable again.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        continue;
      }
      if (event.type == KeyPress && event.xkey.keycode == key &&
          isDisconnectState(event.xkey.state, bits) && pressed)
        pressed();
    }
  }

  void release() {
    // The watcher goes first, as it uses the descriptor that closing the connection ends. With
    // nothing started, this method does nothing harmful and may be called again.
    if (wakeup)
      wakeup->stop();
    wakeup.reset();
    if (display) {
      Window root = DefaultRootWindow(display);
      for (unsigned state : grabbed)
        XUngrabKey(display, key, state, root);
      XFlush(display);
      closeXConnection(display);
    }
    display = nullptr;
    grabbed.clear();
    pressed = nullptr;
  }
};

X11GlobalShortcut::X11GlobalShortcut(std::string displayName,
                                     std::shared_ptr<SerialQueue> mainQueue)
    : impl_(std::make_unique<Impl>()) {
  impl_->displayName = std::move(displayName);
  impl_->mainQueue = std::move(mainQueue);
}

X11GlobalShortcut::~X11GlobalShortcut() {
  stop();
}

Result<void> X11GlobalShortcut::start(std::function<void()> pressed) {
  // Starting again replaces the earlier grabs and callback.
  stop();
  Impl& m = *impl_;
  m.display = openXConnection(m.displayName);
  if (!m.display)
    return unexpected(
        std::string("the disconnect shortcut Ctrl+Alt+Super+D is not available: no X display"));
  m.key = XKeysymToKeycode(m.display, XK_d);
  m.bits = readModifierBits(m.display);
  Window root = DefaultRootWindow(m.display);
  bool taken = false;
  {
    XErrorTrap trap(m.display);
    for (unsigned state : disconnectGrabStates(m.bits)) {
      XGrabKey(m.display, m.key, state, root, False, GrabModeAsync, GrabModeAsync);
      // XGrabKey reports a conflict only as an X error, so the trap is asked after each grab,
      // before the state is recorded.
      if (!trap.ok()) {
        taken = true;
        break;
      }
      m.grabbed.push_back(state);
    }
  }
  if (taken || !m.key) {
    // Also gives back the first grab when only the second was refused.
    m.release();
    return unexpected(std::string(
        "another program already uses Ctrl+Alt+Super+D, so that shortcut does not end the "
        "session; use Disconnect in the panel"));
  }
  m.pressed = std::move(pressed);
  XFlush(m.display);
  // The callback holds a plain pointer to the Impl; this works because release() stops the watcher
  // and the destructor calls stop() before impl_ is freed.
  m.wakeup = std::make_unique<FdWakeup>(ConnectionNumber(m.display), m.mainQueue,
                                        [impl = impl_.get()] { impl->readEvents(); });
  return {};
}

void X11GlobalShortcut::stop() {
  impl_->release();
}

}  // namespace tavlio
