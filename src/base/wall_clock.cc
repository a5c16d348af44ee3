/*
 * Reads the system clock as fractional seconds since the Unix epoch.
 */
#include "base/wall_clock.h"

#include <chrono>

namespace tavlio {

double SystemWallClock::unixNow() const {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace tavlio
