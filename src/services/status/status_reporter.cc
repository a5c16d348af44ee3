/*
 * Gathers the probes' readings into one record and hands it on when it differs from the last one
 * or when forced.
 */
#include "services/status/status_reporter.h"

namespace tavlio {

StatusReporter::StatusReporter(PowerStatusProbes& probes, std::function<bool()> lidMode)
    : probes_(probes), lidMode_(std::move(lidMode)) {}

MacStatus StatusReporter::snapshot() {
  MacStatus s;
  // Without a reading the record's battery field keeps its default.
  if (std::optional<int> battery = probes_.batteryPercent())
    s.battery = *battery;
  s.onPower = probes_.isOnACPower();
  s.lidClosed = probes_.isLidClosed();
  s.lidMode = lidMode_ ? lidMode_() : false;
  s.tooWarm = probes_.isTooWarm();
  s.sleepsAt = kSleepsAt;
  s.warnsAt = kWarnsAt;
  s.wakeAddress = probes_.wakeAddress();
  s.lanAddress = probes_.lanAddress();
  return s;
}

void StatusReporter::refreshStatus(bool force) {
  MacStatus s = snapshot();
  if (!force && lastStatus_ && *lastStatus_ == s)
    return;
  // Stored even when no callback is set, so a later unforced refresh with the same values sends
  // nothing; a new receiver needs force to get its first status.
  lastStatus_ = s;
  if (onStatusChange)
    onStatusChange(s);
}

}  // namespace tavlio
