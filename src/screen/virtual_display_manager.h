// VirtualDisplayManager: owner of the display shaped to the phone. While it holds one, the
// display exists; release() removes it.
// Threading: main queue only. Create with std::make_shared (mode picking holds it weakly).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/serial_queue.h"
#include "platform/displays.h"

namespace tavlio {

class VirtualDisplayManager : public std::enable_shared_from_this<VirtualDisplayManager> {
 public:
  static constexpr int kModeListings = 20;
  static constexpr double kModeListingInterval = 0.05;

  VirtualDisplayManager(std::shared_ptr<Displays> displays, std::shared_ptr<SerialQueue> main);

  // A display of width x height points at `refreshRate` Hz: the existing one resized, or a new
  // one. `done` gets its identifier once the wanted mode is in force (or the search for it has
  // given up), or nothing when no display could be made or configured.
  void ensureDisplay(int width,
                     int height,
                     int refreshRate,
                     std::function<void(std::optional<uint32_t>)> done);
  void release();
  bool hasDisplay() const { return display_ != nullptr; }

 private:
  VirtualDisplaySettings settingsFor(int width, int height, int refreshRate) const;
  void pickMode(uint32_t displayID,
                int width,
                int height,
                int listing,
                std::function<void(std::optional<uint32_t>)> done);

  std::shared_ptr<Displays> displays_;
  std::shared_ptr<SerialQueue> main_;
  std::unique_ptr<VirtualDisplay> display_;
};

}  // namespace tavlio
