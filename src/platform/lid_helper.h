// The privileged helper that keeps the computer awake with its lid closed, as the app sees it.
// Calls block for at most a few seconds (the helper answers at once); make them from a queue
// that may wait, not from one that must stay responsive. Safe from any one thread at a time.
#pragma once

#include <optional>

namespace tavlio {

class LidHelper {
 public:
  virtual ~LidHelper() = default;
  // enabled: keep the computer awake with its lid closed (and wakeable from the network);
  // otherwise let it sleep again. The helper's success, or none when it could not be reached or
  // refused this program.
  virtual std::optional<bool> setLidClosedMode(bool enabled) = 0;
  // The check-in that keeps the mode in force; false when the helper could not be reached.
  virtual bool stillWanted() = 0;
  // The helper's protocol version (1), or none when it could not be reached.
  virtual std::optional<int> version() = 0;
};

}  // namespace tavlio
