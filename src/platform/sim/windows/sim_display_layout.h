// SimDisplayLayout: a DisplayLayoutControl over SimDisplays: apply() moves the simulated
// displays and makes the named one the main display. Knobs: refusing apply(). Records what was
// applied and what is kept for a later run. Single-threaded (test thread).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/display_layout.h"
#include "platform/sim/screen/sim_displays.h"

namespace tavlio {

class SimDisplayLayout : public DisplayLayoutControl {
 public:
  explicit SimDisplayLayout(std::shared_ptr<SimDisplays> displays)
      : displays_(std::move(displays)) {}

  std::optional<DisplayLayout> current() override {
    DisplayLayout layout;
    layout.mainDisplayID = displays_->mainDisplayID();
    for (uint32_t id : displays_->activeDisplays())
      if (auto b = displays_->bounds(id))
        layout.origins.push_back({id, Point{b->x, b->y}});
    return layout;
  }
  bool apply(const DisplayLayout& layout) override {
    applied.push_back(layout);
    if (refuse)
      return false;
    return displays_->setOrigins(layout.origins) && displays_->setMain(layout.mainDisplayID);
  }
  void keepSaved(const DisplayLayout& layout) override { saved = layout; }
  void forgetSaved() override { saved.reset(); }

  bool refuse = false;
  std::vector<DisplayLayout> applied;
  std::optional<DisplayLayout> saved;

 private:
  std::shared_ptr<SimDisplays> displays_;
};

}  // namespace tavlio
