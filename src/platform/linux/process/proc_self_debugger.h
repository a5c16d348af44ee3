// DebuggerProbe from the TracerPid line of /proc/self/status.
#pragma once

#include <string>

#include "platform/process_relaunch.h"

namespace tavlio {

class ProcSelfDebugger : public DebuggerProbe {
 public:
  explicit ProcSelfDebugger(std::string statusPath = "/proc/self/status")
      : path_(std::move(statusPath)) {}
  bool isBeingTraced() override;

  // Whether a /proc/PID/status text names a tracer (TracerPid other than 0).
  static bool tracedIn(const std::string& statusText);

 private:
  std::string path_;
};

}  // namespace tavlio
