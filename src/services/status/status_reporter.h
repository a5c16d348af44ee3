// StatusReporter: builds the computer's status snapshot from the probes and passes it on when it
// changed since the last one passed on (or when forced). The lid-closed controller drives it;
// lidMode comes from that controller. Main thread only; the probes must outlive it.
#pragma once

#include <functional>
#include <optional>

#include "platform/power_status.h"
#include "protocol/records.h"

namespace tavlio {

class StatusReporter {
 public:
  static constexpr int kSleepsAt = 5;  // the battery percent at which lid-closed mode lets go
  static constexpr int kWarnsAt = 10;  // the phone warns; the host does nothing itself

  // lidMode: whether lid-closed mode is on and its helper ready, read at every snapshot.
  StatusReporter(PowerStatusProbes& probes, std::function<bool()> lidMode);

  MacStatus snapshot();
  // Builds a snapshot; stores it and calls onStatusChange (when set) with it if it differs from
  // the last one stored, or always when `force`.
  void refreshStatus(bool force);

  const std::optional<MacStatus>& lastStatus() const { return lastStatus_; }
  // Installed by the session server when a session starts; kept after it ends.
  std::function<void(const MacStatus&)> onStatusChange;

 private:
  PowerStatusProbes& probes_;
  std::function<bool()> lidMode_;
  std::optional<MacStatus> lastStatus_;
};

}  // namespace tavlio
