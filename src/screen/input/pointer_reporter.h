// PointerReporter: while a session is bound, tells the phone where the cursor is on the captured
// (target) display, as fractions of that display, skipping positions that changed by less than
// 0.0005. The first report comes 0.2 s after start; after that the cursor is read only when it
// may have moved: on the local input monitor's motion events (the local mouse and the host's own
// XTest moves alike) and on cursorMayHaveMoved() (a warp, a new target display), at most thirty
// times a second, and once more after the last event of a movement. A still cursor costs
// nothing. Without a monitor (or a desktop that cannot be watched) the cursor is read thirty
// times a second, as it is while the display or the cursor cannot be read. Used on the session
// server's queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/serial_queue.h"
#include "platform/geometry.h"
#include "platform/input_events.h"
#include "platform/local_input_monitor.h"
#include "protocol/records.h"
#include "screen/input/input_reports.h"

namespace tavlio {

struct PointerReporterDeps {
  std::shared_ptr<SerialQueue> queue;  // the session server's queue
  std::shared_ptr<InputEventSink> cursor;
  std::function<std::optional<Rect>()> targetDisplayBounds;
  std::shared_ptr<InputReports> reports;
  std::shared_ptr<LocalInputMonitor> motion;  // may be null: the cursor is then polled
};

class PointerReporter : public std::enable_shared_from_this<PointerReporter> {
 public:
  static std::shared_ptr<PointerReporter> create(PointerReporterDeps deps);

  // (Re)starts: watches the motion, first report 0.2 s later; forgets the last report.
  void start();
  void stop();
  bool isRunning() const { return running_; }
  // True while the position is read on a fixed 1/30 s timer (no motion watch).
  bool isPolling() const { return poll_ != nullptr; }
  // The cursor may have moved without a pointer event: read it (within the rate limit).
  void cursorMayHaveMoved();
  void tick();

 private:
  explicit PointerReporter(PointerReporterDeps deps) : deps_(std::move(deps)) {}
  void readAfter(double delay);

  PointerReporterDeps deps_;
  bool running_ = false;
  std::unique_ptr<LocalInputWatch> watch_;
  std::unique_ptr<RepeatingTimer> poll_;
  WorkHandle pending_;  // the next read, while one is due
  double lastReadAt_ = 0;
  std::optional<PointerState> lastPointer_;
};

}  // namespace tavlio
