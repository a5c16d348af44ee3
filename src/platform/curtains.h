// Curtains: black windows that cover displays the phone has taken over, each with a short label
// and two buttons for the person at the computer.
// Threading: main thread only, the callbacks included. The curtains object owns its windows and
// finds the displays itself: while shown, every display but the kept one has a curtain over its
// whole frame, also after displays are added, moved or resized, until hide().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tavlio {

// Texts a curtain shows. The defaults are what the host shows; they are fields so that one
// implementation serves every caller.
struct CurtainTexts {
  const char* label = "This computer is in use from your phone.";
  const char* showPhoneScreen = "Show Phone Screen";
  const char* useHere = "Use This Computer Here";
  const char* shortcutHint = "or press Ctrl+Alt+Super+D";
};

struct CurtainActions {
  std::function<void()> showPhoneScreen;  // the first button, also Return
  std::function<void()> useHere;          // the second button
};

class Curtains {
 public:
  virtual ~Curtains() = default;
  // Replaces every curtain on screen by one over each display other than `keepDisplayID` (the
  // display identifiers of platform/displays.h); displays without an identifier get one too.
  virtual void show(uint32_t keepDisplayID, CurtainActions actions) = 0;
  // Removes every curtain. Harmless when none is shown.
  virtual void hide() = 0;
  // How many curtains are on screen now.
  virtual size_t count() const = 0;
};

}  // namespace tavlio
