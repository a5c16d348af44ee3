// GlobalShortcut: the key combination that ends the session (Ctrl+Alt+Super+D), taken for the
// whole desktop so that it works whichever window has the focus. Exactly those modifiers count:
// with Shift or Caps Lock also held it does not match. Main thread.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace tavlio {

class GlobalShortcut {
 public:
  virtual ~GlobalShortcut() = default;
  // Takes the combination; `pressed` runs on the main queue at each press. The error is a line
  // for the user (another program holds the combination, or there is no display).
  virtual Result<void> start(std::function<void()> pressed) = 0;
  // Gives it back; no `pressed` runs once this returns. Idempotent.
  virtual void stop() = 0;
};

}  // namespace tavlio
