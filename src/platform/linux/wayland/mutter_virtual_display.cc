/*
 * Creates a virtual monitor of a requested pixel size and finds out its display identifier.
 * applySettings() starts a cast, attaches a consumer that asks for the size, and then polls the
 * layout until a connector shows up that was not there before. Once the old display has been
 * stopped, a failure leaves neither cast nor consumer nor identifier behind.
 */
#include "platform/linux/wayland/mutter_virtual_display.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/linux/wayland/mutter_session.h"
#include "platform/linux/wayland/pipewire_frames.h"

namespace tavlio {
namespace {

constexpr double kStartTimeout = 10;   // seconds for the cast to start
constexpr double kMonitorTimeout = 5;  // seconds for the monitor to appear in the layout

// A failed read gives an empty set, which the polling loop takes as nothing new yet.
std::set<std::string> connectors(MutterDisplayConfig& config) {
  std::set<std::string> names;
  if (auto state = config.currentState())
    for (const MutterDisplay& d : shownDisplays(*state))
      names.insert(d.connector);
  return names;
}

}  // namespace

MutterVirtualDisplay::MutterVirtualDisplay() = default;

MutterVirtualDisplay::~MutterVirtualDisplay() {
  stop();
}

// The consumer goes before the session that feeds it. The kept size need not be reset, because
// applySettings() compares it only while session_ is set.
void MutterVirtualDisplay::stop() {
  frames_.reset();
  session_.reset();
  id_ = 0;
}

bool MutterVirtualDisplay::applySettings(const VirtualDisplaySettings& settings) {
  // Checked before stop(), so unusable settings leave an existing display in place.
  if (settings.modes.empty() || settings.modes.front().pixelWidth <= 0 ||
      settings.modes.front().pixelHeight <= 0)
    return false;
  const int width = settings.modes.front().pixelWidth;
  const int height = settings.modes.front().pixelHeight;
  if (session_ && width == width_ && height == height_)
    return true;
  stop();
  auto config = MutterDisplayConfig::open();
  if (!config)
    return false;
  const std::set<std::string> before = connectors(*config);
  auto made = MutterCastSession::create(false);
  if (!made) {
    std::fprintf(stderr, "tavlio: no shaped display: %s\n", made.error().c_str());
    return false;
  }
  session_ = std::move(*made);
  auto stream = session_->recordVirtual(CastCursor::embedded);
  auto started = stream ? session_->start(kStartTimeout) : Result<void, std::string>{};
  if (!stream || !started) {
    std::fprintf(stderr, "tavlio: no shaped display: %s\n",
                 (!stream ? stream.error() : started.error()).c_str());
    stop();
    return false;
  }
  // The monitor exists once a consumer has asked for its size; this one only keeps it there.
  PipeWireFrames::Options options;
  options.nodeId = session_->nodeId(*stream);
  options.width = width;
  options.height = height;
  // Frames are pulled and dropped, so the handlers can be empty.
  options.deliver = false;
  auto frames = PipeWireFrames::start(
      options, [](const uint8_t*, int, int, int) {}, [](const std::string&) {});
  if (!frames) {
    std::fprintf(stderr, "tavlio: no shaped display: %s\n", frames.error().c_str());
    stop();
    return false;
  }
  frames_ = std::move(*frames);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kMonitorTimeout);
  while (std::chrono::steady_clock::now() < deadline) {
    // The new monitor is found by difference: with HDMI-1 before and HDMI-1 and Meta-0 now, Meta-0
    // is it.
    for (const std::string& name : connectors(*config)) {
      if (!before.count(name)) {
        id_ = displayIdForConnector(name);
        width_ = width;
        height_ = height;
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fprintf(stderr, "tavlio: the shaped display did not appear\n");
  stop();
  return false;
}

}  // namespace tavlio
