// RandrDisplayGeometry: display bounds for the input queues, answered from a cache that RandR's
// change events invalidate, so a pointer move costs no round trip to the X server. Owns its own
// X connection; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/display_geometry.h"
#include "platform/displays.h"

typedef struct _XDisplay Display;

namespace tavlio {

class RandrDisplayGeometry : public DisplayGeometry {
 public:
  // Null when the X display cannot be opened.
  static std::unique_ptr<RandrDisplayGeometry> open(const std::string& displayName = {});
  ~RandrDisplayGeometry() override;

  std::optional<Rect> bounds(uint32_t displayID) override;
  std::optional<Rect> mainBounds() override;
  // How many times the layout was read from the server (for tests and benchmarks).
  int layoutReads() const;

 private:
  RandrDisplayGeometry(Display* events, std::unique_ptr<Displays> displays);
  void dropCacheIfLayoutChanged();  // with mu_ held

  mutable std::mutex mu_;
  Display* events_;                     // RandR change notifications only
  std::unique_ptr<Displays> displays_;  // the reads
  std::map<uint32_t, std::optional<Rect>> cache_;
  std::optional<uint32_t> mainID_;
  int reads_ = 0;
};

}  // namespace tavlio
