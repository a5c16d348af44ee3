// SessionActivity: whether the user's login session is the one in front (on Linux, logind's
// session `Active` property): it goes false when another user's session is switched to.
// Main thread.
#pragma once

#include <functional>

namespace tavlio {

class SessionActivity {
 public:
  virtual ~SessionActivity() = default;
  // `changed` runs on the main queue with the new value each time it changes. False when the
  // session cannot be watched (no login manager): nothing is reported then.
  virtual bool start(std::function<void(bool active)> changed) = 0;
  // No `changed` runs once this returns. Idempotent.
  virtual void stop() = 0;
};

}  // namespace tavlio
