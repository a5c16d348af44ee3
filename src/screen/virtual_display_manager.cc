/*
 * Creates or resizes one virtual display, then waits for the wanted mode to be listed.
 * ensureDisplay applies the settings and hands over to pickMode, which searches the mode list and,
 * on a miss, schedules itself again on the main queue. The `done` callback travels along with the
 * search and is called by whichever step ends it.
 */
#include "screen/virtual_display_manager.h"

#include <cmath>

#include "screen/display_math.h"

namespace tavlio {

VirtualDisplayManager::VirtualDisplayManager(std::shared_ptr<Displays> displays,
                                             std::shared_ptr<SerialQueue> main)
    : displays_(std::move(displays)), main_(std::move(main)) {}

VirtualDisplaySettings VirtualDisplayManager::settingsFor(int width,
                                                          int height,
                                                          int refreshRate) const {
  // HiDPI: the fine mode at the platform's scale first, then the plain one.
  const double scale = displays_->backingScale();
  VirtualDisplaySettings s;
  s.hiDPI = true;
  s.modes.push_back({evenPixels(width, scale), evenPixels(height, scale), double(refreshRate)});
  s.modes.push_back({width, height, double(refreshRate)});
  return s;
}

void VirtualDisplayManager::ensureDisplay(int width,
                                          int height,
                                          int refreshRate,
                                          std::function<void(std::optional<uint32_t>)> done) {
  const VirtualDisplaySettings settings = settingsFor(width, height, refreshRate);
  if (display_) {
    if (!display_->applySettings(settings)) {
      done(std::nullopt);
      return;
    }
  } else {
    auto created = displays_->createVirtualDisplay(VirtualDisplayDescriptor{});
    if (!created) {
      done(std::nullopt);
      return;
    }
    // The new display becomes a member only once it has accepted its settings; otherwise it is
    // destroyed on return and hasDisplay() stays false.
    if (!created->applySettings(settings)) {
      done(std::nullopt);
      return;
    }
    display_ = std::move(created);
  }
  pickMode(display_->displayID(), width, height, 1, std::move(done));
}

void VirtualDisplayManager::pickMode(uint32_t displayID,
                                     int width,
                                     int height,
                                     int listing,
                                     std::function<void(std::optional<uint32_t>)> done) {
  const int pixelWidth = evenPixels(width, displays_->backingScale());
  for (const DisplayMode& mode : displays_->modes(displayID)) {
    // Matching the points alone could pick an unscaled mode of the same size; the pixel width
    // tells the scaled one apart.
    if (mode.width == width && mode.height == height && mode.pixelWidth == pixelWidth) {
      displays_->setMode(displayID, mode);
      done(displayID);
      return;
    }
  }
  // Listings count from 1, so the list is read at most 20 times, spread over about 19 x 0.05 =
  // 0.95 s.
  if (listing >= kModeListings) {
    done(displayID);  // the display keeps the mode the system chose
    return;
  }
  main_->after(kModeListingInterval, [weak = weak_from_this(), displayID, width, height, listing,
                                      done = std::move(done)]() mutable {
    auto self = weak.lock();
    // The display may have been released or replaced during the wait, and an identifier no longer
    // held here must not be reported.
    if (!self || !self->display_ || self->display_->displayID() != displayID) {
      done(std::nullopt);
      return;
    }
    self->pickMode(displayID, width, height, listing + 1, std::move(done));
  });
}

void VirtualDisplayManager::release() {
  display_.reset();
}

}  // namespace tavlio
