// XTestInputSink: the desktop's input through the X server's XTest extension. Pointer positions
// are global points times `scale`; scrolling becomes wheel notches (the pixel remainder is kept
// per axis); keys are the phone's virtual key codes mapped by key_table.h; text of any Unicode
// goes through keys already on the keyboard or through lent spare keycodes; gestures follow
// gesture_table.h. Every event comes from the XTEST device, which is the host's marker.
// Thread-safe (one mutex around its own X connection).
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/input_events.h"
#include "platform/linux/xtest/key_table.h"

typedef struct _XDisplay Display;

namespace tavlio {

class SpareKeycodes;

struct XTestOptions {
  std::string display;  // empty: $DISPLAY
  double scale = 1;     // pixels per point
  CommandKeyRole command = CommandKeyRole::control;
  double pixelsPerNotch = 50;     // scrolled pixels that make one wheel notch
  double codeReuseDelay = 0.1;    // seconds a lent keycode stays as it is after its last event
  double codeRestoreAfter = 1.0;  // idle seconds after which a lent code is given back
  size_t maxSpareCodes = 64;
};

class XTestInputSink : public InputEventSink {
 public:
  // nullptr when the display cannot be opened or lacks XTest.
  static std::unique_ptr<XTestInputSink> open(const XTestOptions& options);
  ~XTestInputSink() override;

  bool postMouse(const MouseEvent& event) override;
  bool postScroll(const ScrollWheelEvent& event) override;
  bool postKey(const KeyboardEvent& event) override;
  bool performGesture(MacGesture gesture) override;
  std::optional<Point> cursorPosition() override;
  void warpCursor(Point point) override;

  // Number of spare keycodes available for characters not on the keyboard.
  size_t spareCodes() const;

 private:
  XTestInputSink(Display* display, const XTestOptions& options);
  struct Resolved {
    unsigned char code = 0;
    bool shift = false;
  };
  std::optional<Resolved> resolve(unsigned long keysym, bool allowLend);
  void press(unsigned char code, bool down);
  bool typeKeysym(unsigned long keysym);
  bool typeText(const std::u16string& text);
  bool key(uint16_t keyCode, bool down, uint64_t flags);
  void scrollAxis(double& remainder,
                  int32_t pixels,
                  unsigned int positiveButton,
                  unsigned int negativeButton);

  mutable std::mutex mu_;
  Display* display_;
  XTestOptions options_;
  std::unique_ptr<SpareKeycodes> spares_;
  unsigned char shiftCode_ = 0;
  double remainderY_ = 0, remainderX_ = 0;
  std::set<unsigned char> down_;  // X keycodes this sink holds down
  struct HeldKey {
    unsigned char code;
    std::vector<unsigned char> addedModifiers;
  };
  std::unordered_map<uint16_t, HeldKey> heldKeys_;  // by the phone's key code
};

}  // namespace tavlio
