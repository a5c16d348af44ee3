/*
 * Answers display queries from a list of plain displays plus at most one live virtual display. The
 * handle from createVirtualDisplay() and the SimDisplays share one Virtual record: applySettings()
 * must come first for modes() to list anything, and setMode() then decides the size that bounds()
 * reports. Destroying the handle removes its display. Handles refer back to the SimDisplays, which
 * must outlive them.
 */
#include "platform/sim/screen/sim_displays.h"

#include <algorithm>

namespace tavlio {

class SimVirtualDisplay : public VirtualDisplay {
 public:
  SimVirtualDisplay(SimDisplays& owner, std::shared_ptr<SimDisplays::Virtual> state)
      : owner_(owner), state_(std::move(state)) {}
  ~SimVirtualDisplay() override {
    // Creating another virtual display replaces `live_`, so destroying the older handle must not
    // remove the newer display.
    if (owner_.live_ == state_)
      owner_.live_.reset();
  }
  uint32_t displayID() const override { return state_->id; }
  bool applySettings(const VirtualDisplaySettings& settings) override {
    if (owner_.failSettings_)
      return false;
    state_->settings.push_back(settings);
    // Restarts the count, so the delay before modes appear applies anew to each accepted settings
    // change.
    state_->listings = 0;
    return true;
  }

 private:
  SimDisplays& owner_;
  std::shared_ptr<SimDisplays::Virtual> state_;
};

SimDisplays::SimDisplays() {
  displays_.push_back({1, Rect{0, 0, 1920, 1080}, 1920});
}

void SimDisplays::setDisplays(std::vector<Display> displays) {
  displays_ = std::move(displays);
  mainID_ = displays_.empty() ? 0 : displays_.front().id;
}

bool SimDisplays::setMain(uint32_t displayID) {
  if (std::none_of(displays_.begin(), displays_.end(),
                   [displayID](const Display& d) { return d.id == displayID; }))
    return false;
  mainID_ = displayID;
  return true;
}

std::vector<uint32_t> SimDisplays::activeDisplays() {
  std::vector<uint32_t> ids;
  for (const auto& d : displays_)
    ids.push_back(d.id);
  if (live_)
    ids.push_back(live_->id);
  return ids;
}

std::optional<Rect> SimDisplays::bounds(uint32_t displayID) {
  for (const auto& d : displays_)
    if (d.id == displayID)
      return d.bounds;
  if (live_ && live_->id == displayID) {
    // The virtual display sits to the right of the rightmost listed one: with the default
    // 1920-wide display at 0, its x is 1920. Until setMode() is called its width and height are 0.
    double right = 0;
    for (const auto& d : displays_)
      right = std::max(right, d.bounds.maxX());
    const int w = live_->mode ? live_->mode->width : 0;
    const int h = live_->mode ? live_->mode->height : 0;
    return Rect{right, 0, double(w), double(h)};
  }
  return std::nullopt;
}

std::optional<int> SimDisplays::currentModePixelWidth(uint32_t displayID) {
  for (const auto& d : displays_)
    if (d.id == displayID)
      return d.modePixelWidth;
  if (live_ && live_->id == displayID && live_->mode)
    return live_->mode->pixelWidth;
  return std::nullopt;
}

std::vector<DisplayMode> SimDisplays::modes(uint32_t displayID) {
  std::vector<DisplayMode> out;
  if (!live_ || live_->id != displayID || live_->settings.empty())
    return out;
  // Only listings made after settings were applied count. With `modeAppearsAt_` 3, two calls
  // return nothing and the third lists the modes.
  live_->listings += 1;
  if (modeAppearsAt_ == 0 || live_->listings < modeAppearsAt_)
    return out;
  // Each mode in points at the backing scale, and each again at scale 1 (the duplicate
  // low-resolution modes).
  uint64_t id = 1;
  for (const auto& m : live_->settings.back().modes) {
    // At scale 2, a 3840x2160 pixel mode is listed as 1920x1080 points with id 1, then as
    // 3840x2160 points with id 2. Fractions are cut off.
    const int w = int(m.pixelWidth / scale_), h = int(m.pixelHeight / scale_);
    out.push_back({w, h, m.pixelWidth, m.pixelHeight, m.refreshRate, id++});
    out.push_back({m.pixelWidth, m.pixelHeight, m.pixelWidth, m.pixelHeight, m.refreshRate, id++});
  }
  return out;
}

bool SimDisplays::setMode(uint32_t displayID, const DisplayMode& mode) {
  if (!live_ || live_->id != displayID)
    return false;
  live_->mode = mode;
  modeSwitches_ += 1;
  return true;
}

bool SimDisplays::setOrigins(const std::vector<std::pair<uint32_t, Point>>& origins) {
  // Moves entries of `displays_` only and skips other ids; the virtual display's place is computed
  // in bounds().
  for (const auto& [id, origin] : origins)
    for (auto& d : displays_)
      if (d.id == id) {
        d.bounds.x = origin.x;
        d.bounds.y = origin.y;
      }
  return true;
}

std::unique_ptr<VirtualDisplay> SimDisplays::createVirtualDisplay(
    const VirtualDisplayDescriptor& descriptor) {
  if (failCreate_)
    return nullptr;
  auto state = std::make_shared<Virtual>();
  // Ids go up with each display created and are not reused after one is destroyed; a failed
  // creation uses none.
  state->id = nextVirtualID_++;
  state->descriptor = descriptor;
  live_ = state;
  created_ += 1;
  return std::make_unique<SimVirtualDisplay>(*this, state);
}

const SimDisplays::Virtual* SimDisplays::virtualDisplay() const {
  return live_.get();
}

}  // namespace tavlio
