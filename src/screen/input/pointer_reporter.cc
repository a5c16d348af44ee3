#include "screen/input/pointer_reporter.h"

#include <algorithm>
#include <cmath>

namespace tavlio {
namespace {

constexpr double kFirstReport = 0.2;
constexpr double kReportInterval = 1.0 / 30.0;
constexpr double kThreshold = 0.0005;

}  // namespace

std::shared_ptr<PointerReporter> PointerReporter::create(PointerReporterDeps deps) {
  return std::shared_ptr<PointerReporter>(new PointerReporter(std::move(deps)));
}

void PointerReporter::start() {
  stop();
  running_ = true;
  lastPointer_.reset();
  std::weak_ptr<PointerReporter> weak = weak_from_this();
  if (deps_.motion) {
    watch_ = deps_.motion->start(deps_.queue, [weak](const LocalPointerEvent&) {
      if (auto self = weak.lock())
        self->cursorMayHaveMoved();
    });
  }
  if (watch_) {
    readAfter(kFirstReport);
    return;
  }
  poll_ = std::make_unique<RepeatingTimer>(*deps_.queue, kFirstReport, kReportInterval, [weak] {
    if (auto self = weak.lock())
      self->tick();
  });
}

void PointerReporter::stop() {
  running_ = false;
  watch_.reset();
  poll_.reset();
  if (pending_)
    pending_->cancel();
  pending_.reset();
}

void PointerReporter::cursorMayHaveMoved() {
  // A read already due (the first report, or the next one of this movement) will see the move.
  if (!running_ || poll_ || pending_)
    return;
  readAfter(std::max(0.0, lastReadAt_ + kReportInterval - deps_.queue->now()));
}

void PointerReporter::readAfter(double delay) {
  std::weak_ptr<PointerReporter> weak = weak_from_this();
  pending_ = deps_.queue->after(delay, [weak] {
    if (auto self = weak.lock()) {
      self->pending_.reset();
      self->tick();
    }
  });
}

void PointerReporter::tick() {
  if (!running_)
    return;
  lastReadAt_ = deps_.queue->now();
  auto bounds = deps_.targetDisplayBounds ? deps_.targetDisplayBounds() : std::nullopt;
  auto cursor = bounds && bounds->width > 0 && bounds->height > 0 ? deps_.cursor->cursorPosition()
                                                                  : std::nullopt;
  if (!cursor) {
    // Nothing to report yet: no event may come when the reading becomes possible, so read
    // again at the report rate until it does.
    if (!poll_ && !pending_)
      readAfter(kReportInterval);
    return;
  }
  PointerState v{(cursor->x - bounds->minX()) / bounds->width,
                 (cursor->y - bounds->minY()) / bounds->height};
  if (lastPointer_ && std::abs(v.x - lastPointer_->x) < kThreshold &&
      std::abs(v.y - lastPointer_->y) < kThreshold)
    return;
  // Only a sent position becomes the reference, so slow drifts are still reported once they
  // add up to the threshold.
  lastPointer_ = v;
  if (deps_.reports)
    deps_.reports->pointer(v);
}

}  // namespace tavlio
