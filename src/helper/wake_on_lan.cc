#include "helper/wake_on_lan.h"

namespace tavlio {

bool WakeOnLanKeeper::enable() {
  if (!device_)
    return false;
  if (previous_)
    return true;
  std::optional<WolDevice::Options> found = device_->read();
  if (!found || !(found->supported & WolDevice::kWakeMagic))
    return false;
  if (found->enabled & WolDevice::kWakeMagic)
    return true;  // the user's own setting: nothing to put back later
  if (!device_->write(found->enabled | WolDevice::kWakeMagic))
    return false;
  previous_ = found->enabled;
  return true;
}

void WakeOnLanKeeper::restore() {
  if (!device_ || !previous_)
    return;
  // When writing fails the interface is probably gone; there is nothing left to restore.
  device_->write(*previous_);
  previous_.reset();
}

}  // namespace tavlio
