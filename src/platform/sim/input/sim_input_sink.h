// SimInputSink: an in-memory desktop pointer and event log for tests. Records every posted event
// in order, keeps a cursor that marked and unmarked moves update, and can be told to fail posts.
// Given a monitor, a posted mouse event that moves the cursor reaches it as a marked pointer
// event, as the host's XTest moves reach the local input monitor on X (warps do not, as on X).
// Thread-safe (one mutex).
#pragma once

#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "platform/input_events.h"
#include "platform/sim/input/sim_local_input_monitor.h"

namespace tavlio {

struct SimWarp {
  Point to;
  bool operator==(const SimWarp&) const = default;
};
using SimPostedEvent =
    std::variant<MouseEvent, ScrollWheelEvent, KeyboardEvent, MacGesture, SimWarp>;

class SimInputSink : public InputEventSink {
 public:
  bool postMouse(const MouseEvent& event) override;
  bool postScroll(const ScrollWheelEvent& event) override;
  bool postKey(const KeyboardEvent& event) override;
  bool performGesture(MacGesture gesture) override;
  std::optional<Point> cursorPosition() override;
  void warpCursor(Point point) override;

  // Knobs.
  void setCursor(std::optional<Point> cursor);  // nullopt: the cursor cannot be read
  void setFailPosts(bool fail);                 // posts report failure and record nothing
  // Posted mouse events move the cursor, as on a real desktop (on by default).
  void setMouseMovesCursor(bool moves);
  // Where posted moves are seen (null: nowhere).
  void setMonitor(std::shared_ptr<SimLocalInputMonitor> monitor);

  std::vector<SimPostedEvent> events() const;
  std::vector<MouseEvent> mouseEvents() const;
  std::vector<ScrollWheelEvent> scrollEvents() const;
  std::vector<KeyboardEvent> keyEvents() const;
  void clear();

 private:
  template <typename T>
  std::vector<T> only() const;
  mutable std::mutex mu_;
  std::vector<SimPostedEvent> events_;
  std::optional<Point> cursor_ = Point{0, 0};
  bool fail_ = false;
  bool mouseMovesCursor_ = true;
  std::shared_ptr<SimLocalInputMonitor> monitor_;
};

}  // namespace tavlio
