// A simulated LidHelper for tests: records every call and answers from knobs (reachable or not,
// the success of setLidClosedMode). Single-threaded: use from the test's thread.
#pragma once

#include <vector>

#include "platform/lid_helper.h"

namespace tavlio {

class SimLidHelper : public LidHelper {
 public:
  enum class Call { setOn, setOff, stillWanted, version };

  std::optional<bool> setLidClosedMode(bool enabled) override;
  bool stillWanted() override;
  std::optional<int> version() override;

  // Knobs.
  bool reachable = true;
  bool succeeds = true;
  // What the app asked, in order, including calls made while unreachable.
  std::vector<Call> calls;
  // Whether the (simulated) helper holds sleep off: the last reachable setLidClosedMode.
  bool sleepDisabled = false;
};

}  // namespace tavlio
