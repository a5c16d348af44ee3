// InputReports: the messages the input side sends to the live session (pointer, text focus,
// password alert, probe answers). Thread-safe; a report made while no session is live is
// dropped by the realisation. SessionOutputReports encodes them onto a SessionOutput.
#pragma once

#include <memory>
#include <mutex>

#include "protocol/records.h"
#include "session/session_output.h"

namespace tavlio {

class InputReports {
 public:
  virtual ~InputReports() = default;
  virtual void pointer(const PointerState& state) = 0;
  virtual void textFocus(const TextFocus& focus) = 0;
  virtual void macAlert(const MacAlert& alert) = 0;
  virtual void probeResult(const ProbeResult& result) = 0;
};

// Encodes each report as its wire record and sends it through the session's output.
class SessionOutputReports : public InputReports {
 public:
  explicit SessionOutputReports(std::shared_ptr<SessionOutput> output);
  void pointer(const PointerState& state) override;
  void textFocus(const TextFocus& focus) override;
  void macAlert(const MacAlert& alert) override;
  void probeResult(const ProbeResult& result) override;

 private:
  std::shared_ptr<SessionOutput> output_;
};

// Forwards to a target that can be attached later (before that, reports go nowhere).
class ForwardingReports : public InputReports {
 public:
  void attach(std::shared_ptr<InputReports> target);
  void pointer(const PointerState& state) override;
  void textFocus(const TextFocus& focus) override;
  void macAlert(const MacAlert& alert) override;
  void probeResult(const ProbeResult& result) override;

 private:
  std::shared_ptr<InputReports> target();
  std::mutex mu_;
  std::shared_ptr<InputReports> target_;
};

}  // namespace tavlio
