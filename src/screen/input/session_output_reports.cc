// Kept apart from the rest of the library: only this file needs the JSON codec.
#include "protocol/json_codec.h"
#include "screen/input/input_reports.h"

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

}  // namespace tavlio
