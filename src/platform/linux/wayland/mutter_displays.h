// The displays of a GNOME Wayland session, read from the compositor's display configuration
// (mutter_session.h): identifiers from the connectors, bounds in the layout with the primary
// display at the origin, the current mode's pixels and every mode; the shaped display is a
// virtual monitor (mutter_virtual_display.h). Changing modes and places is not done here yet
// (setMode and setOrigins answer false).
// MutterDisplays: main thread. MutterDisplayGeometry: thread-safe, the layout read again at
// most every `maxAge` seconds.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/display_geometry.h"
#include "platform/displays.h"
#include "platform/linux/wayland/mutter_layout.h"

namespace tavlio {

class MutterDisplayConfig;

class MutterDisplays : public Displays {
 public:
  // Null when the compositor's display configuration does not answer.
  static std::shared_ptr<MutterDisplays> open();
  ~MutterDisplays() override;

  double backingScale() override;
  uint32_t mainDisplayID() override;
  std::vector<uint32_t> activeDisplays() override;
  std::optional<Rect> bounds(uint32_t displayID) override;
  std::optional<int> currentModePixelWidth(uint32_t displayID) override;
  std::vector<DisplayMode> modes(uint32_t displayID) override;
  bool setMode(uint32_t displayID, const DisplayMode& mode) override;
  bool setOrigins(const std::vector<std::pair<uint32_t, Point>>& origins) override;
  std::unique_ptr<VirtualDisplay> createVirtualDisplay(
      const VirtualDisplayDescriptor& descriptor) override;

 private:
  explicit MutterDisplays(std::unique_ptr<MutterDisplayConfig> config);
  std::vector<MutterDisplay> read();
  std::optional<MutterDisplay> find(uint32_t displayID);
  std::unique_ptr<MutterDisplayConfig> config_;
};

class MutterDisplayGeometry : public DisplayGeometry {
 public:
  static std::shared_ptr<MutterDisplayGeometry> open(double maxAge = 1.0);
  ~MutterDisplayGeometry() override;
  std::optional<Rect> bounds(uint32_t displayID) override;
  std::optional<Rect> mainBounds() override;

 private:
  MutterDisplayGeometry(std::unique_ptr<MutterDisplayConfig> config, double maxAge);
  std::vector<MutterDisplay> current();  // under lock_
  std::mutex lock_;
  std::unique_ptr<MutterDisplayConfig> config_;
  double maxAge_;
  std::vector<MutterDisplay> cached_;
  std::chrono::steady_clock::time_point readAt_{};
  bool read_ = false;
};

}  // namespace tavlio
