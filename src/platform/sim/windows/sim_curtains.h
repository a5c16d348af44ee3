// SimCurtains: Curtains that record their calls ("show 100", "hide") and keep the actions of
// the last show() so a test can press the buttons. count() is one per display but the kept one
// while shown. Single-threaded (test thread).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/curtains.h"
#include "platform/displays.h"

namespace tavlio {

class SimCurtains : public Curtains {
 public:
  explicit SimCurtains(std::shared_ptr<Displays> displays) : displays_(std::move(displays)) {}
  void show(uint32_t keepDisplayID, CurtainActions a) override {
    calls.push_back("show " + std::to_string(keepDisplayID));
    kept_ = keepDisplayID;
    shown_ = true;
    actions = std::move(a);
  }
  void hide() override {
    calls.push_back("hide");
    shown_ = false;
  }
  size_t count() const override {
    if (!shown_)
      return 0;
    size_t n = 0;
    for (uint32_t id : displays_->activeDisplays())
      n += id != kept_;
    return n;
  }

  std::vector<std::string> calls;
  CurtainActions actions;

 private:
  std::shared_ptr<Displays> displays_;
  uint32_t kept_ = 0;
  bool shown_ = false;
};

}  // namespace tavlio
