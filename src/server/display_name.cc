// displayName: a phone's self-chosen name made safe to show.
#include <string>

#include "base/visible_text.h"
#include "server/host_server.h"

namespace tavlio {

std::string displayName(const std::string& deviceName) {
  constexpr size_t kMaxDisplayCodePoints = 64;
  return visibleText(deviceName, kMaxDisplayCodePoints);
}

}  // namespace tavlio
