// SimWindowArranger: a WindowArranger that records its calls ("makeMainDisplay 100", ...).
// Single-threaded (test thread).
#pragma once

#include <string>
#include <vector>

#include "platform/window_arranger.h"

namespace tavlio {

// Keeps a log of the calls made to it as plain text, in the order they arrive, and moves nothing
// itself. Methods that take a display number append it in decimal after a space, so a test can
// compare the whole sequence with the strings it expects.
class SimWindowArranger : public WindowArranger {
 public:
  void makeMainDisplay(uint32_t d) override {
    calls.push_back("makeMainDisplay " + std::to_string(d));
  }
  void gatherWindows(uint32_t d) override { calls.push_back("gatherWindows " + std::to_string(d)); }
  void showCurtains(uint32_t d) override { calls.push_back("showCurtains " + std::to_string(d)); }
  void removeCurtains() override { calls.push_back("removeCurtains"); }
  void restoreOrigins() override { calls.push_back("restoreOrigins"); }
  void restoreWindows() override { calls.push_back("restoreWindows"); }
  std::vector<std::string> calls;
};

}  // namespace tavlio
