// Curtains: black windows that cover displays the phone has taken over, each with a short label
// and two buttons for the person at the computer.
// Threading: main thread only, the callbacks included. The curtains object owns its windows; they
// follow output changes (a display that moves or resizes keeps its curtain over it) until hide().
#pragma once

#include <functional>
#include <vector>

#include "platform/geometry.h"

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
  // Replaces every curtain on screen by one curtain over each rectangle of `cover` (global
  // display points). An empty list only removes them.
  virtual void show(const std::vector<Rect>& cover, CurtainActions actions) = 0;
  // Removes every curtain. Harmless when none is shown.
  virtual void hide() = 0;
  // How many curtains are on screen now.
  virtual size_t count() const = 0;
};

}  // namespace tavlio
