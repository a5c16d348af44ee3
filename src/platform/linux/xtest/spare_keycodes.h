// SpareKeycodes: X keycodes with no keysyms, lent out to type characters that are not on the
// keyboard. A lent code keeps its keysym while the receiving clients may still be reading its
// events: it is changed again only `reuseDelay` seconds after its last use (after an XSync), and
// codes rotate so that typing rarely waits. Idle codes get their empty mapping back. Not
// thread-safe: the owner serialises calls (XTestInputSink's mutex).
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavlio {

class SpareKeycodes {
 public:
  SpareKeycodes(Display* display, double reuseDelay, size_t maxCodes);
  ~SpareKeycodes();  // gives every lent code its empty mapping back (waiting out reuseDelay)

  // A keycode that types `keysym` unshifted; nullopt when there is no spare code.
  std::optional<KeyCode> lend(KeySym keysym);
  // Marks the code's events as just posted; a code held down is never lent again or restored
  // until it is released.
  void used(KeyCode code, bool held);
  bool isSpare(KeyCode code) const;
  // Restores codes idle for longer than `idle` seconds.
  void restoreIdle(double idle);
  size_t count() const { return slots_.size(); }

 private:
  struct Slot {
    KeyCode code;
    KeySym keysym = NoSymbol;  // what it is lent for now
    double lastUsed = -1e9;
    bool held = false;
  };
  double now() const;
  void map(Slot& slot, KeySym keysym);

  Display* display_;
  double reuseDelay_;
  std::vector<Slot> slots_;
  std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
};

}  // namespace tavlio
