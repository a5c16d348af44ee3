#include "screen/input/pointer_reporter.h"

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
  lastPointer_.reset();
  std::weak_ptr<PointerReporter> weak = weak_from_this();
  timer_ = std::make_unique<RepeatingTimer>(*deps_.queue, kFirstReport, kReportInterval, [weak] {
    if (auto self = weak.lock())
      self->tick();
  });
}

void PointerReporter::stop() {
  timer_.reset();
}

void PointerReporter::tick() {
  if (!timer_)
    return;
  auto bounds = deps_.targetDisplayBounds ? deps_.targetDisplayBounds() : std::nullopt;
  if (!bounds || !(bounds->width > 0) || !(bounds->height > 0))
    return;
  auto cursor = deps_.cursor->cursorPosition();
  if (!cursor)
    return;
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
