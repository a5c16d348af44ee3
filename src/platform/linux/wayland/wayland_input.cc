#include "platform/linux/wayland/wayland_input.h"

#include <cstdio>

#include "platform/linux/wayland/mutter_session.h"

namespace tavlio {
namespace {

constexpr double kStartTimeout = 10;  // seconds
constexpr uint32_t kShiftL = 0xffe1;

}  // namespace

std::shared_ptr<InputEventSink> openMutterInputSink() {
  auto config = MutterDisplayConfig::open();
  if (!config)
    return nullptr;
  auto state = config->currentState();
  if (!state)
    return nullptr;
  auto made = MutterCastSession::create(true);
  if (!made) {
    std::fprintf(stderr, "tavlio: no remote desktop on this session: %s\n",
                 made.error().c_str());
    return nullptr;
  }
  std::shared_ptr<MutterCastSession> session = std::move(*made);
  std::vector<RemoteStream> streams;
  for (const MutterDisplay& d : shownDisplays(*state)) {
    auto path = session->recordMonitor(d.connector, CastCursor::hidden);
    if (!path) {
      std::fprintf(stderr, "tavlio: display %s takes no input: %s\n", d.connector.c_str(),
                   path.error().c_str());
      continue;
    }
    streams.push_back(RemoteStream{*path, d.bounds, d.scale});
  }
  if (auto started = session->start(kStartTimeout); !started) {
    std::fprintf(stderr, "tavlio: the remote desktop did not start: %s\n",
                 started.error().c_str());
    return nullptr;
  }
  // The first events after the start can be lost: a motion of nothing and a Shift tap first.
  session->pointerMotionRelative(0, 0);
  session->keysym(kShiftL, true);
  session->keysym(kShiftL, false);
  return std::make_shared<RemoteDesktopInputSink>(session, std::move(streams));
}

}  // namespace tavlio
