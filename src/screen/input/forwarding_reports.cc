/*
 * Passes each report on to the target last attached and drops it while there is none.
 */
#include "screen/input/input_reports.h"

namespace tavlio {

void ForwardingReports::attach(std::shared_ptr<InputReports> target) {
  std::lock_guard<std::mutex> guard(mu_);
  target_ = std::move(target);
}

std::shared_ptr<InputReports> ForwardingReports::target() {
  std::lock_guard<std::mutex> guard(mu_);
  return target_;
}

// target() hands back its own shared_ptr, so the call runs without the lock and attach() cannot
// destroy the target midway.
void ForwardingReports::pointer(const PointerState& state) {
  if (auto t = target())
    t->pointer(state);
}
void ForwardingReports::textFocus(const TextFocus& focus) {
  if (auto t = target())
    t->textFocus(focus);
}
void ForwardingReports::macAlert(const MacAlert& alert) {
  if (auto t = target())
    t->macAlert(alert);
}
void ForwardingReports::probeResult(const ProbeResult& result) {
  if (auto t = target())
    t->probeResult(result);
}

}  // namespace tavlio
