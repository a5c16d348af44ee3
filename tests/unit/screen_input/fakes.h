// Test doubles shared by the input tests.
#pragma once

#include <vector>

#include "screen/input/input_reports.h"

namespace tavlio {

// Keeps each report in order of arrival, one vector per kind, with nothing merged or dropped, so
// tests can check how often something was sent as well as what was sent.
class RecordingReports : public InputReports {
 public:
  void pointer(const PointerState& s) override { pointers.push_back(s); }
  void textFocus(const TextFocus& f) override { focuses.push_back(f); }
  void macAlert(const MacAlert& a) override { alerts.push_back(a); }
  void probeResult(const ProbeResult& r) override { probes.push_back(r); }

  std::vector<PointerState> pointers;
  std::vector<TextFocus> focuses;
  std::vector<MacAlert> alerts;
  std::vector<ProbeResult> probes;
};

}  // namespace tavlio
