/*
 * Collects keycodes that have no keysyms, then remaps them on demand so that any keysym can be
 * typed. The caller takes a code from lend(), posts its events and reports them through used();
 * those timestamps decide which code is recycled next and how long to wait first. Remapping too
 * early would make a client that reads the old events late see the new character. restoreIdle()
 * and the destructor put the empty mappings back.
 */
#include "platform/linux/xtest/spare_keycodes.h"

#include <algorithm>
#include <thread>

#include "platform/linux/x11/x_connection.h"

namespace tavlio {

SpareKeycodes::SpareKeycodes(Display* display, double reuseDelay, size_t maxCodes)
    : display_(display), reuseDelay_(reuseDelay) {
  int minCode = 0, maxCode = 0;
  XDisplayKeycodes(display_, &minCode, &maxCode);
  int perCode = 0;
  KeySym* syms =
      XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
  if (!syms)
    return;
  // Take the highest unused codes first: low ones are where keyboards put real keys.
  for (int code = maxCode; code >= minCode && slots_.size() < maxCodes; --code) {
    bool empty = true;
    for (int i = 0; i < perCode; ++i)
      empty = empty && syms[(code - minCode) * perCode + i] == NoSymbol;
    if (empty)
      slots_.push_back(Slot{static_cast<KeyCode>(code)});
  }
  XFree(syms);
}

SpareKeycodes::~SpareKeycodes() {
  if (xConnectionBroken(display_))
    return;  // the X server went away: nothing to give back, and Xlib must not be called
  // Events still in Xlib's buffer must reach the server before the wait below starts to count.
  XSync(display_, False);
  double latest = -1e9;
  for (const Slot& s : slots_) {
    if (s.keysym != NoSymbol)
      latest = std::max(latest, s.lastUsed);
  }
  // Waiting for the most recently used lent code covers all the others.
  double wait = latest + reuseDelay_ - now();
  if (wait > 0)
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
  for (Slot& s : slots_) {
    if (s.keysym != NoSymbol)
      map(s, NoSymbol);
  }
  XSync(display_, False);
}

double SpareKeycodes::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch_).count();
}

bool SpareKeycodes::isSpare(KeyCode code) const {
  for (const Slot& s : slots_) {
    if (s.code == code)
      return true;
  }
  return false;
}

void SpareKeycodes::map(Slot& slot, KeySym keysym) {
  // The same keysym at both shift levels, so a held Shift does not change what the code types.
  KeySym pair[2] = {keysym, keysym};
  XChangeKeyboardMapping(display_, slot.code, 2, pair, 1);
  slot.keysym = keysym;
}

std::optional<KeyCode> SpareKeycodes::lend(KeySym keysym) {
  if (slots_.empty())
    return std::nullopt;
  for (Slot& s : slots_) {
    // A code that already has this keysym needs no remapping and so no wait, even while it is
    // held.
    if (s.keysym == keysym)
      return s.code;
  }
  // The least recently used code not held down; wait until its last events can have been read.
  Slot* oldest = nullptr;
  for (Slot& s : slots_) {
    if (!s.held && (!oldest || s.lastUsed < oldest->lastUsed))
      oldest = &s;
  }
  if (!oldest)
    return std::nullopt;
  // With reuseDelay_ 0.5, a last use at 10.0 and now at 10.2, this sleeps 0.3 s. A slot never used
  // has lastUsed -1e9 and does not wait.
  double wait = oldest->lastUsed + reuseDelay_ - now();
  if (wait > 0) {
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
  }
  map(*oldest, keysym);
  // lastUsed is not touched here: without a following used(), the next lend() may remap this same
  // code.
  return oldest->code;
}

void SpareKeycodes::used(KeyCode code, bool held) {
  for (Slot& s : slots_) {
    if (s.code == code) {
      s.lastUsed = now();
      s.held = held;
    }
  }
}

void SpareKeycodes::restoreIdle(double idle) {
  double t = now();
  bool changed = false;
  for (Slot& s : slots_) {
    // reuseDelay_ is the lower bound even for a smaller idle, so this never has to sleep.
    if (s.keysym != NoSymbol && !s.held && t - s.lastUsed > std::max(idle, reuseDelay_)) {
      map(s, NoSymbol);
      changed = true;
    }
  }
  if (changed)
    XFlush(display_);
}

}  // namespace tavlio
