// PointerReporter: while a session is bound, tells the phone thirty times a second where the
// cursor is on the captured (target) display, as fractions of that display, skipping positions
// that changed by less than 0.0005. Used on the session server's queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/serial_queue.h"
#include "platform/geometry.h"
#include "platform/input_events.h"
#include "protocol/records.h"
#include "screen/input/input_reports.h"

namespace tavlio {

struct PointerReporterDeps {
  std::shared_ptr<SerialQueue> queue;  // the session server's queue
  std::shared_ptr<InputEventSink> cursor;
  std::function<std::optional<Rect>()> targetDisplayBounds;
  std::shared_ptr<InputReports> reports;
};

class PointerReporter : public std::enable_shared_from_this<PointerReporter> {
 public:
  static std::shared_ptr<PointerReporter> create(PointerReporterDeps deps);

  // (Re)starts the timer: first report 0.2 s later, then every 1/30 s; forgets the last report.
  void start();
  void stop();
  bool isRunning() const { return timer_ != nullptr; }
  void tick();

 private:
  explicit PointerReporter(PointerReporterDeps deps) : deps_(std::move(deps)) {}
  PointerReporterDeps deps_;
  std::unique_ptr<RepeatingTimer> timer_;
  std::optional<PointerState> lastPointer_;
};

}  // namespace tavlio
