// SimDisplays: Displays in memory. Knobs: the display list (bounds, current mode width), the
// backing scale, virtual displays that cannot be created or configured, and a delay before a
// new mode shows up in the mode list. Records mode switches and the live virtual display.
// Single-threaded (test thread).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/displays.h"

namespace tavlio {

class SimDisplays : public Displays {
 public:
  struct Display {
    uint32_t id = 0;
    Rect bounds;
    std::optional<int> modePixelWidth;
  };

  SimDisplays();

  double backingScale() override { return scale_; }
  uint32_t mainDisplayID() override { return mainID_; }
  std::vector<uint32_t> activeDisplays() override;
  std::optional<Rect> bounds(uint32_t displayID) override;
  std::optional<int> currentModePixelWidth(uint32_t displayID) override;
  std::vector<DisplayMode> modes(uint32_t displayID) override;
  bool setMode(uint32_t displayID, const DisplayMode& mode) override;
  bool setOrigins(const std::vector<std::pair<uint32_t, Point>>& origins) override;
  std::unique_ptr<VirtualDisplay> createVirtualDisplay(
      const VirtualDisplayDescriptor& descriptor) override;

  // Knobs.
  void setScale(double scale) { scale_ = scale; }
  // Replaces the real displays; the first one is the main display.
  void setDisplays(std::vector<Display> displays);
  // Makes a listed display the main one; false when there is no such display.
  bool setMain(uint32_t displayID);
  void failCreate(bool fail) { failCreate_ = fail; }
  void failSettings(bool fail) { failSettings_ = fail; }
  // The wanted mode appears only from this listing on (1 = at once; 0 = never).
  void modeAppearsAtListing(int listing) { modeAppearsAt_ = listing; }

  // Records.
  struct Virtual {
    uint32_t id = 0;
    VirtualDisplayDescriptor descriptor;
    std::vector<VirtualDisplaySettings> settings;
    int listings = 0;
    std::optional<DisplayMode> mode;
  };
  // The live virtual display, if any.
  const Virtual* virtualDisplay() const;
  int virtualDisplaysCreated() const { return created_; }
  int modeSwitches() const { return modeSwitches_; }

 private:
  friend class SimVirtualDisplay;
  double scale_ = 1;
  uint32_t mainID_ = 1;
  std::vector<Display> displays_;
  bool failCreate_ = false;
  bool failSettings_ = false;
  int modeAppearsAt_ = 1;
  int created_ = 0;
  int modeSwitches_ = 0;
  uint32_t nextVirtualID_ = 100;
  std::shared_ptr<Virtual> live_;
};

}  // namespace tavlio
