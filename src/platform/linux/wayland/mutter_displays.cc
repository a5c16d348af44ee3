/*
 * Answers display queries from the compositor's current state, which shownDisplays() turns into a
 * list with the primary display first. One class asks the compositor anew for every query; the
 * other keeps the list for a limited age behind a mutex, so frequent callers on several threads
 * share one reading. In both, a failed reading becomes an empty list, and the queries then give
 * their empty or default answers.
 */
#include "platform/linux/wayland/mutter_displays.h"

#include "platform/linux/wayland/mutter_session.h"
#include "platform/linux/wayland/mutter_virtual_display.h"

namespace tavlio {

std::shared_ptr<MutterDisplays> MutterDisplays::open() {
  auto config = MutterDisplayConfig::open();
  // A trial reading whose result is dropped: it only shows that the compositor answers.
  if (!config || !config->currentState())
    return nullptr;
  return std::shared_ptr<MutterDisplays>(new MutterDisplays(std::move(config)));
}

MutterDisplays::MutterDisplays(std::unique_ptr<MutterDisplayConfig> config)
    : config_(std::move(config)) {}

// Defined here, where MutterDisplayConfig is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
MutterDisplays::~MutterDisplays() = default;

// Two queries in a row can see different layouts, as nothing is kept between them.
std::vector<MutterDisplay> MutterDisplays::read() {
  auto state = config_->currentState();
  return state ? shownDisplays(*state) : std::vector<MutterDisplay>{};
}

std::optional<MutterDisplay> MutterDisplays::find(uint32_t displayID) {
  for (MutterDisplay& d : read())
    if (d.id == displayID)
      return std::move(d);
  return std::nullopt;
}

double MutterDisplays::backingScale() {
  auto shown = read();
  return shown.empty() ? 1 : shown.front().scale;
}

// 0 means no display; displayIdForConnector() never returns it.
uint32_t MutterDisplays::mainDisplayID() {
  auto shown = read();
  return shown.empty() ? 0 : shown.front().id;
}

std::vector<uint32_t> MutterDisplays::activeDisplays() {
  std::vector<uint32_t> ids;
  for (const MutterDisplay& d : read())
    ids.push_back(d.id);
  return ids;
}

std::optional<Rect> MutterDisplays::bounds(uint32_t displayID) {
  auto d = find(displayID);
  return d ? std::optional<Rect>(d->bounds) : std::nullopt;
}

std::optional<int> MutterDisplays::currentModePixelWidth(uint32_t displayID) {
  auto d = find(displayID);
  return d ? std::optional<int>(d->pixelWidth) : std::nullopt;
}

std::vector<DisplayMode> MutterDisplays::modes(uint32_t displayID) {
  auto d = find(displayID);
  return d ? d->modes : std::vector<DisplayMode>{};
}

bool MutterDisplays::setMode(uint32_t, const DisplayMode&) {
  return false;
}

bool MutterDisplays::setOrigins(const std::vector<std::pair<uint32_t, Point>>&) {
  return false;
}

std::unique_ptr<VirtualDisplay> MutterDisplays::createVirtualDisplay(
    const VirtualDisplayDescriptor&) {
  return std::make_unique<MutterVirtualDisplay>();
}

std::shared_ptr<MutterDisplayGeometry> MutterDisplayGeometry::open(double maxAge) {
  auto config = MutterDisplayConfig::open();
  if (!config || !config->currentState())
    return nullptr;
  return std::shared_ptr<MutterDisplayGeometry>(
      new MutterDisplayGeometry(std::move(config), maxAge));
}

MutterDisplayGeometry::MutterDisplayGeometry(std::unique_ptr<MutterDisplayConfig> config,
                                             double maxAge)
    : config_(std::move(config)), maxAge_(maxAge) {}

MutterDisplayGeometry::~MutterDisplayGeometry() = default;

std::vector<MutterDisplay> MutterDisplayGeometry::current() {
  const auto now = std::chrono::steady_clock::now();
  // With a maxAge of 1, a list read at 10.0 s serves a call at 10.9 s and is replaced at 11.0 s. A
  // failed reading is kept as long, so a compositor that does not answer is not asked at every
  // call.
  if (!read_ || std::chrono::duration<double>(now - readAt_).count() >= maxAge_) {
    auto state = config_->currentState();
    cached_ = state ? shownDisplays(*state) : std::vector<MutterDisplay>{};
    readAt_ = now;
    read_ = true;
  }
  return cached_;
}

std::optional<Rect> MutterDisplayGeometry::bounds(uint32_t displayID) {
  // Held during the compositor's reply too, so other threads wait for the new list instead of
  // asking as well.
  std::lock_guard<std::mutex> hold(lock_);
  for (const MutterDisplay& d : current())
    if (d.id == displayID)
      return d.bounds;
  return std::nullopt;
}

std::optional<Rect> MutterDisplayGeometry::mainBounds() {
  std::lock_guard<std::mutex> hold(lock_);
  auto shown = current();
  return shown.empty() ? std::nullopt : std::optional<Rect>(shown.front().bounds);
}

}  // namespace tavlio
