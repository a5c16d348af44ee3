// Simulated DebuggerProbe and Relauncher: a knob and a record of the relaunches asked for
// (with the time of the caller's queue, when given one). Single-threaded.
#pragma once

#include <vector>

#include "base/serial_queue.h"
#include "platform/process_relaunch.h"

namespace tavlio {

class SimDebuggerProbe : public DebuggerProbe {
 public:
  bool isBeingTraced() override { return traced; }
  bool traced = false;
};

class SimRelauncher : public Relauncher {
 public:
  explicit SimRelauncher(const SerialQueue* clock = nullptr) : clock_(clock) {}
  void relaunchAfterHang() override { hangRelaunches.push_back(clock_ ? clock_->now() : 0); }
  void relaunchAfterExit() override { ++exitRelaunches; }

  std::vector<double> hangRelaunches;  // when each was asked for
  int exitRelaunches = 0;

 private:
  const SerialQueue* clock_;
};

}  // namespace tavlio
