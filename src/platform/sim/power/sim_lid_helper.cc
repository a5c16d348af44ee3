/*
 * Logs each request first, then answers from the knobs.
 */
#include "platform/sim/power/sim_lid_helper.h"

namespace tavlio {

std::optional<bool> SimLidHelper::setLidClosedMode(bool enabled) {
  calls.push_back(enabled ? Call::setOn : Call::setOff);
  if (!reachable)
    return std::nullopt;
  // Stored whatever `succeeds` says: a reachable call that answers false still changes it.
  sleepDisabled = enabled;
  return succeeds;
}

bool SimLidHelper::stillWanted() {
  calls.push_back(Call::stillWanted);
  return reachable;
}

std::optional<int> SimLidHelper::version() {
  calls.push_back(Call::version);
  if (!reachable)
    return std::nullopt;
  return 1;
}

}  // namespace tavlio
