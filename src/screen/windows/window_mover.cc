/*
 * Places other processes' windows on a chosen display and keeps what is needed to put them back.
 * moveAppWindow, and gatherWindows when asked to save, record a frame in saved_ before changing
 * it, and restoreWindows replays that list; makeMainDisplay and restoreOrigins do the same with
 * the display layout. A touch drag runs from a grab through moves computed from the grabbed frame
 * to releaseGrab, which snaps the window and ends the grab.
 */
#include "screen/windows/window_mover.h"

#include <algorithm>
#include <cmath>

namespace tavlio {

namespace {

constexpr double kMinScale = 0.3;
constexpr double kMaxScale = 4;
constexpr double kScaleDeadZone = 0.01;
constexpr Size kMinGrabSize{220, 160};
// How much of a dragged window stays on its display: 80 points at the sides, 40 at the bottom.
constexpr double kKeepVisibleX = 80;
constexpr double kKeepVisibleBottom = 40;

}  // namespace

bool WindowMover::onDisplay(Point p, const Rect& bounds) const {
  // The inset forgives small overhangs: a window starting 5 points left of the display still
  // counts as on it, while one starting 5 points before its right edge does not.
  return bounds.contains(Point{p.x + kCornerInset, p.y + kCornerInset});
}

bool WindowMover::isOwn(WindowID window) {
  auto pid = deps_.windows->windowPid(window);
  // A window whose process cannot be found counts as this process's own, so callers leave it
  // alone.
  return !pid || *pid == deps_.windows->ownPid();
}

void WindowMover::setFrame(WindowID window, Point position, Size size) {
  deps_.windows->setSize(window, size);
  deps_.windows->setPosition(window, position);
}

void WindowMover::gatherWindows(uint32_t displayID, std::optional<int32_t> pid, bool save) {
  std::optional<Rect> b = deps_.displays->bounds(displayID);
  if (!b)
    return;
  const Rect B = *b;
  DesktopWindows& w = *deps_.windows;
  const int32_t own = w.ownPid();
  double c = 0;
  for (const RunningApp& app : w.runningApps()) {
    if (app.pid == own || (pid && app.pid != *pid))
      continue;
    for (WindowID window : w.windows(app.pid)) {
      // Only a window known to be minimized is skipped; when the state cannot be read, the frame
      // decides.
      std::optional<bool> minimized = w.isMinimized(window);
      if (minimized && *minimized)
        continue;
      std::optional<Rect> frame = w.frame(window);
      if (!frame)
        continue;
      const Point position{frame->x, frame->y};
      if (onDisplay(position, B))
        continue;
      if (save)
        saved_.push_back({window, position, Size{frame->width, frame->height}});
      const Size size{std::min(B.width, frame->width),
                      std::min(B.height - kTopStrip, frame->height)};
      // The offset c runs 0, 22, 44 up to 154, then wraps from 176 to 16, and carries on from one
      // app to the next. The inner limit keeps the window within the display: a 380-point-wide
      // window on a 400-point-wide display shifts sideways by at most 20.
      const Point origin{
          B.minX() + std::min(c, std::max(0.0, B.width - size.width)),
          B.minY() + kTopStrip + std::min(c, std::max(0.0, B.height - kTopStrip - size.height))};
      setFrame(window, origin, size);
      c = std::fmod(c + kCascadeStep, kCascadeWrap);
    }
  }
}

void WindowMover::makeMainDisplay(uint32_t displayID) {
  if (!deps_.layout)
    return;
  std::optional<DisplayLayout> now = deps_.layout->current();
  // Returning here leaves savedLayout_ untouched, so a repeated call for the same display does not
  // replace the layout to go back to.
  if (!now || now->mainDisplayID == displayID)
    return;
  auto it = std::find_if(now->origins.begin(), now->origins.end(),
                         [displayID](const auto& o) { return o.first == displayID; });
  if (it == now->origins.end())
    return;
  // Subtracting the new main display's origin from all of them puts it at (0, 0) and keeps the
  // arrangement: with A at (0, 0) and B at (1440, 0), making B main moves A to (-1440, 0).
  const Point shift = it->second;
  DisplayLayout moved;
  moved.mainDisplayID = displayID;
  for (const auto& [id, origin] : now->origins)
    moved.origins.push_back({id, Point{origin.x - shift.x, origin.y - shift.y}});
  // Kept before the change, so a run that ends without restoring is undone by the next one.
  savedLayout_ = *now;
  deps_.layout->keepSaved(*now);
  deps_.layout->apply(moved);
}

void WindowMover::restoreOrigins() {
  if (!savedLayout_ || !deps_.layout)
    return;
  deps_.layout->apply(*savedLayout_);
  // The kept copy goes only after the layout has been applied, so it is still there if the run
  // ends before that.
  deps_.layout->forgetSaved();
  savedLayout_.reset();
}

void WindowMover::restoreWindows() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    deps_.windows->setPosition(it->window, it->position);
    deps_.windows->setSize(it->window, it->size);
  }
  saved_.clear();
}

void WindowMover::showCurtains(uint32_t displayID) {
  if (!deps_.curtains)
    return;
  removeCurtains();
  CurtainActions actions;
  // Both actions capture a bare `this`, so the mover must outlive any use the curtains make of
  // them.
  actions.showPhoneScreen = [this] { showPhoneScreen(); };
  actions.useHere = [this] { useHere(); };
  deps_.curtains->show(displayID, std::move(actions));
}

void WindowMover::removeCurtains() {
  if (deps_.curtains)
    deps_.curtains->hide();
}

bool WindowMover::grabWindow(uint32_t displayID, Point point) {
  // Dropped first, so that after a failed grab moveGrabbed and releaseGrab do nothing instead of
  // acting on the previous window.
  grab_.reset();
  std::optional<Rect> bounds = deps_.displays->bounds(displayID);
  if (!bounds)
    return false;
  DesktopWindows& w = *deps_.windows;
  std::optional<WindowID> window = w.windowAt(point);
  if (!window)
    return false;
  std::optional<Rect> frame = w.frame(*window);
  if (!frame || isOwn(*window))
    return false;
  w.raise(*window);
  // The display's bounds are copied along with the frame; the moves and the final snap use them as
  // they were at the grab.
  grab_ = Grab{*window, Point{frame->x, frame->y}, Size{frame->width, frame->height}, *bounds};
  return true;
}

bool WindowMover::grabWindowAt(uint32_t displayID, double x, double y) {
  std::optional<Rect> b = deps_.displays->bounds(displayID);
  if (!b || !std::isfinite(x) || !std::isfinite(y)) {
    grab_.reset();
    return false;
  }
  return grabWindow(displayID, Point{b->minX() + x * b->width, b->minY() + y * b->height});
}

void WindowMover::moveGrabbed(double dx, double dy, double scale) {
  if (!grab_)
    return;
  const Grab& g = *grab_;
  const Rect& R = g.display;
  // std::clamp would pass a NaN through, so a scale that is not finite is turned into 1 first.
  const double k = std::clamp(std::isfinite(scale) ? scale : 1.0, kMinScale, kMaxScale);
  // The upper bound wins over the lower one on a display smaller than the minimum size.
  auto fit = [](double v, double lo, double hi) { return std::min(std::max(v, lo), hi); };
  const Size size{fit(g.size.width * k, kMinGrabSize.width, R.width),
                  fit(g.size.height * k, kMinGrabSize.height, R.height - kTopStrip)};
  // Near 1 the size is left as it was grabbed; the centre is kept for the size in force, so a
  // plain drag never shifts the window.
  const bool resize = std::abs(k - 1) > kScaleDeadZone;
  const Size applied = resize ? size : g.size;
  const double moveX = std::isfinite(dx) ? dx : 0;
  const double moveY = std::isfinite(dy) ? dy : 0;
  // Half the growth is taken off the origin to hold the centre. On a display 1000 points wide, a
  // 400-point-wide window at x = 300 with scale 1.5 and dx 0.05 becomes 600 wide at 300 - 100 + 50
  // = 250.
  Point origin{g.position.x - (applied.width - g.size.width) / 2 + moveX * R.width,
               g.position.y - (applied.height - g.size.height) / 2 + moveY * R.height};
  // That 600-point-wide window may go from x = -520 to 920 on a display starting at 0, which
  // leaves 80 points to grab at either side. The top edge stays below the strip.
  origin.x = fit(origin.x, R.minX() - applied.width + kKeepVisibleX, R.maxX() - kKeepVisibleX);
  origin.y = fit(origin.y, R.minY() + kTopStrip, R.maxY() - kKeepVisibleBottom);
  if (resize)
    deps_.windows->setSize(g.window, size);
  deps_.windows->setPosition(g.window, origin);
}

void WindowMover::releaseGrab(const std::string& snap) {
  if (!grab_)
    return;
  // A name snapWindow does not know leaves the window where the last move put it, and the grab
  // still ends.
  snapWindow(grab_->window, snap, grab_->display);
  grab_.reset();
}

void WindowMover::snapWindow(WindowID window, const std::string& snap, Rect R) {
  const double top = R.minY() + kTopStrip;
  const double H = R.height - kTopStrip;
  Point origin;
  Size size;
  if (snap == "left") {
    origin = {R.minX(), top};
    size = {R.width / 2, H};
  } else if (snap == "right") {
    origin = {R.minX() + R.width / 2, top};
    size = {R.width / 2, H};
  } else if (snap == "full") {
    origin = {R.minX(), top};
    size = {R.width, H};
  } else if (snap == "center") {
    std::optional<Rect> frame = deps_.windows->frame(window);
    if (!frame)
      return;
    // Centring shrinks a window that is too large but never enlarges one. On a 1000 x 825 display
    // at (0, 0), a 1200 x 500 window becomes 1000 x 500 at (0, 175).
    size = {std::min(R.width, frame->width), std::min(H, frame->height)};
    origin = {R.minX() + R.width / 2 - size.width / 2, top + (H - size.height) / 2};
  } else {
    return;
  }
  // Position first so the new size fits where the window is going, then again in case the
  // desktop moved it to keep the old size on screen.
  deps_.windows->setPosition(window, origin);
  deps_.windows->setSize(window, size);
  deps_.windows->setPosition(window, origin);
}

void WindowMover::arrangeFrontWindow(const std::string& snap, uint32_t displayID) {
  std::optional<Rect> bounds = deps_.displays->bounds(displayID);
  std::optional<int32_t> front = deps_.windows->frontmostApp();
  if (!bounds || !front)
    return;
  std::optional<WindowID> window = deps_.windows->focusedWindow(*front);
  if (!window || isOwn(*window))
    return;
  // "none" is translated here and not in snapWindow, so that ending a drag with "none" does not
  // centre the window.
  snapWindow(*window, snap == "none" ? "center" : snap, *bounds);
}

bool WindowMover::hasWindowOnDisplay(int32_t pid, uint32_t displayID) {
  std::optional<Rect> bounds = deps_.displays->bounds(displayID);
  if (!bounds)
    return false;
  DesktopWindows& w = *deps_.windows;
  for (WindowID window : w.windows(pid)) {
    std::optional<bool> minimized = w.isMinimized(window);
    if (minimized && *minimized)
      continue;
    std::optional<Rect> frame = w.frame(window);
    if (frame && onDisplay(Point{frame->x, frame->y}, *bounds))
      return true;
  }
  return false;
}

bool WindowMover::moveAppWindow(int32_t pid, uint32_t displayID) {
  std::optional<Rect> b = deps_.displays->bounds(displayID);
  DesktopWindows& w = *deps_.windows;
  if (!b || pid == w.ownPid())
    return false;
  const Rect D = *b;
  std::optional<WindowID> window = w.focusedWindow(pid);
  // Without a focused window, the first one not known to be minimized is taken.
  if (!window) {
    for (WindowID candidate : w.windows(pid)) {
      std::optional<bool> minimized = w.isMinimized(candidate);
      if (!minimized || !*minimized) {
        window = candidate;
        break;
      }
    }
  }
  if (!window)
    return false;
  // Checked for the focused window too, which has not been tested for being minimized so far.
  std::optional<bool> minimized = w.isMinimized(*window);
  std::optional<Rect> frame = w.frame(*window);
  if ((minimized && *minimized) || !frame)
    return false;
  const Point position{frame->x, frame->y};
  // Only the chosen window is tested here; AppFollower asks hasWindowOnDisplay about the app's
  // other windows beforehand. A false result leaves its later checks free to try again.
  if (onDisplay(position, D))
    return false;
  saved_.push_back({*window, position, Size{frame->width, frame->height}});
  const Size size{std::min(D.width, frame->width), std::min(D.height - kTopStrip, frame->height)};
  const Point origin{
      D.minX() + std::max(0.0, (D.width - size.width) / 2),
      D.minY() + kTopStrip + std::max(0.0, (D.height - kTopStrip - size.height) / 2)};
  setFrame(*window, origin, size);
  return true;
}

void WindowMover::useHere() {
  if (onUseHere)
    onUseHere();
}

void WindowMover::showPhoneScreen() {
  if (onShowPhoneScreen)
    onShowPhoneScreen();
}

}  // namespace tavlio
