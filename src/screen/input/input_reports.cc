/*
 * Carries reports from the input side to the session. Input parts hold a ForwardingReports, which
 * passes each call to its current target; for a session that is a SessionOutputReports, which
 * encodes the record and sends it under its message type. With no target or no output the report
 * is dropped, not queued.
 */
#include "screen/input/input_reports.h"

#include "protocol/json_codec.h"

namespace tavlio {

SessionOutputReports::SessionOutputReports(std::shared_ptr<SessionOutput> output)
    : output_(std::move(output)) {}

void SessionOutputReports::pointer(const PointerState& state) {
  if (output_)
    output_->send(MessageType::pointer, encodeRecord(state));
}
void SessionOutputReports::textFocus(const TextFocus& focus) {
  if (output_)
    output_->send(MessageType::textFocus, encodeRecord(focus));
}
void SessionOutputReports::macAlert(const MacAlert& alert) {
  if (output_)
    output_->send(MessageType::macAlert, encodeRecord(alert));
}
void SessionOutputReports::probeResult(const ProbeResult& result) {
  if (output_)
    output_->send(MessageType::probeResult, encodeRecord(result));
}

void ForwardingReports::attach(std::shared_ptr<InputReports> target) {
  std::lock_guard<std::mutex> guard(mu_);
  target_ = std::move(target);
}

// Returns a copy so that the caller reports with mu_ released. The copy keeps the old target alive
// if attach() replaces it meanwhile.
std::shared_ptr<InputReports> ForwardingReports::target() {
  std::lock_guard<std::mutex> guard(mu_);
  return target_;
}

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
