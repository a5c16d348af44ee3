#include "platform/linux/wayland/wayland_input.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/linux/wayland/mutter_session.h"

namespace tavlio {
namespace {

constexpr double kStartTimeout = 10;    // seconds
constexpr double kLayoutMaxAge = 0.25;  // seconds between looks at the layout while moving
constexpr uint32_t kShiftL = 0xffe1;

struct Layout {
  std::vector<MutterDisplay> displays;
  bool sameAs(const Layout& other) const {
    if (displays.size() != other.displays.size())
      return false;
    for (size_t i = 0; i < displays.size(); ++i)
      if (displays[i].id != other.displays[i].id ||
          displays[i].bounds != other.displays[i].bounds ||
          displays[i].scale != other.displays[i].scale)
        return false;
    return true;
  }
};

// A started remote-desktop session recording every display of the layout.
std::shared_ptr<InputEventSink> openSession(const Layout& layout) {
  auto made = MutterCastSession::create(true);
  if (!made) {
    std::fprintf(stderr, "tavlio: no remote desktop on this session: %s\n", made.error().c_str());
    return nullptr;
  }
  std::shared_ptr<MutterCastSession> session = std::move(*made);
  std::vector<RemoteStream> streams;
  for (const MutterDisplay& d : layout.displays) {
    auto path = session->recordMonitor(d.connector, CastCursor::hidden);
    if (!path) {
      std::fprintf(stderr, "tavlio: display %s takes no input: %s\n", d.connector.c_str(),
                   path.error().c_str());
      continue;
    }
    streams.push_back(RemoteStream{*path, d.bounds, d.scale});
  }
  if (auto started = session->start(kStartTimeout); !started) {
    std::fprintf(stderr, "tavlio: the remote desktop did not start: %s\n", started.error().c_str());
    return nullptr;
  }
  // The first events after the start can be lost: a motion of nothing and a Shift tap first.
  session->pointerMotionRelative(0, 0);
  session->keysym(kShiftL, true);
  session->keysym(kShiftL, false);
  return std::make_shared<RemoteDesktopInputSink>(session, std::move(streams));
}

// Positions are relative to the recorded streams, so when displays come, go or move (the shaped
// display) the session is made again for the new layout.
class MutterInputSink : public InputEventSink {
 public:
  MutterInputSink(std::unique_ptr<MutterDisplayConfig> config,
                  Layout layout,
                  std::shared_ptr<InputEventSink> sink)
      : config_(std::move(config)),
        layout_(std::move(layout)),
        sink_(std::move(sink)),
        checked_(std::chrono::steady_clock::now()) {}

  bool postMouse(const MouseEvent& event) override {
    return current(&event.position)->postMouse(event);
  }
  bool postScroll(const ScrollWheelEvent& event) override {
    return current(nullptr)->postScroll(event);
  }
  bool postKey(const KeyboardEvent& event) override { return current(nullptr)->postKey(event); }
  bool performGesture(MacGesture gesture) override {
    return current(nullptr)->performGesture(gesture);
  }
  std::optional<Point> cursorPosition() override { return current(nullptr)->cursorPosition(); }
  void warpCursor(Point point) override { current(&point)->warpCursor(point); }

 private:
  // The sink for the layout now; looked at when a pointer position falls outside every
  // display, or every kLayoutMaxAge while the pointer moves.
  std::shared_ptr<InputEventSink> current(const Point* position) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!position)
      return sink_;
    const auto now = std::chrono::steady_clock::now();
    bool outside = true;
    for (const MutterDisplay& d : layout_.displays)
      outside = outside && !d.bounds.contains(*position);
    if (!outside && std::chrono::duration<double>(now - checked_).count() < kLayoutMaxAge)
      return sink_;
    checked_ = now;
    auto state = config_->currentState();
    if (!state)
      return sink_;
    Layout layout{shownDisplays(*state)};
    if (layout.sameAs(layout_))
      return sink_;
    if (auto sink = openSession(layout)) {
      sink_ = std::move(sink);
      layout_ = std::move(layout);
    }
    return sink_;
  }

  std::mutex lock_;
  std::unique_ptr<MutterDisplayConfig> config_;
  Layout layout_;
  std::shared_ptr<InputEventSink> sink_;
  std::chrono::steady_clock::time_point checked_;
};

}  // namespace

std::shared_ptr<InputEventSink> openMutterInputSink() {
  auto config = MutterDisplayConfig::open();
  if (!config)
    return nullptr;
  auto state = config->currentState();
  if (!state)
    return nullptr;
  Layout layout{shownDisplays(*state)};
  auto sink = openSession(layout);
  if (!sink)
    return nullptr;
  return std::make_shared<MutterInputSink>(std::move(config), std::move(layout), std::move(sink));
}

}  // namespace tavlio
