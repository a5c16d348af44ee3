/*
 * Finds the title bar of another process's window from window manager properties and hands out
 * elements that stand for its close and minimize buttons. button() walks the candidate windows,
 * matches process and frame, and works out the button's square by arithmetic, as the buttons are
 * not windows it could look up. Pressing an element sends a client message to the root window.
 * Elements share the X connection with the finder, so it stays open while either still holds it.
 */
#include "platform/linux/x11/x11_frame_controls.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <optional>
#include <vector>

#include "platform/linux/x11/x_connection.h"
#include "platform/linux/x11/x_error_trap.h"

namespace tavlio {
namespace {

constexpr double kFrameSlack = 2;
constexpr long kIconicState = 3;
constexpr long kSourcePager = 2;

// Reads a 32-bit property as a list, at most 1024 items. A missing property, another type or
// format, or a window that has gone gives an empty list, so callers need only check the size.
std::vector<unsigned long> cardinals(Display* d, Window w, const char* name, Atom type) {
  std::vector<unsigned long> out;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XErrorTrap trap(d);
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, type, &actual, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    // Xlib returns format 32 data as an array of long, which is 8 bytes an item on 64-bit Linux,
    // so reading it as uint32_t would be wrong.
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + count);
  }
  if (data)
    XFree(data);
  if (!trap.ok())
    out.clear();
  return out;
}

// The client area of `w` in root-window pixels.
std::optional<Rect> clientArea(Display* d, Window w) {
  XErrorTrap trap(d);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a))
    return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  // The attributes give a position relative to the parent, which is often the window manager's
  // frame, so the window's own origin is translated to the root instead.
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  if (!trap.ok())
    return std::nullopt;
  return Rect{double(x), double(y), double(a.width), double(a.height)};
}

// Each edge value may differ by up to the slack: x of 100 matches 102 but not 103.
bool near(const Rect& a, const Rect& b) {
  return std::abs(a.x - b.x) <= kFrameSlack && std::abs(a.y - b.y) <= kFrameSlack &&
         std::abs(a.width - b.width) <= kFrameSlack && std::abs(a.height - b.height) <= kFrameSlack;
}

void sendToWindowManager(Display* d, Window w, const char* message, long l0, long l1) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, message, False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  // Window managers select these masks on the root window, which is how the message reaches them
  // although it names the client window.
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

// The frame is the one computed at lookup and does not follow the window if it moves.
class FrameButton : public AccessibleElement {
 public:
  FrameButton(std::shared_ptr<Display> display, Window window, Rect frame, WindowButton which)
      : display_(std::move(display)), window_(window), frame_(frame), which_(which) {}

  ElementRole role() override { return ElementRole::button; }
  bool isValueSettable() override { return false; }
  std::optional<Point> position() override { return Point{frame_.x, frame_.y}; }
  std::optional<Size> size() override { return Size{frame_.width, frame_.height}; }
  std::shared_ptr<AccessibleElement> window() override { return nullptr; }
  std::vector<std::shared_ptr<AccessibleElement>> children() override { return {}; }
  std::optional<std::string> name() override {
    return std::string(which_ == WindowButton::close ? "Close" : "Minimize");
  }
  std::optional<std::string> description() override { return std::nullopt; }
  bool isEnabled() override { return true; }
  std::optional<KeyChord> shortcut() override { return std::nullopt; }
  bool press() override {
    Display* d = display_.get();
    if (xConnectionBroken(d))
      return false;
    if (which_ == WindowButton::close)
      sendToWindowManager(d, window_, "_NET_CLOSE_WINDOW", CurrentTime, kSourcePager);
    else
      sendToWindowManager(d, window_, "WM_CHANGE_STATE", kIconicState, 0);
    // True means the message was sent on a working connection, not that the window has closed or
    // been minimized.
    return !xConnectionBroken(d);
  }

 private:
  std::shared_ptr<Display> display_;
  Window window_;
  Rect frame_;
  WindowButton which_;
};

}  // namespace

X11FrameControls::~X11FrameControls() = default;

// Reuses the connection until it breaks. Replacing display_ drops only this object's share: the
// old connection is closed when the last element using it goes.
Display* X11FrameControls::connection() {
  if (display_ && !xConnectionBroken(display_.get()))
    return display_.get();
  Display* d = openXConnection(displayName_);
  if (!d) {
    display_.reset();
    return nullptr;
  }
  display_ = std::shared_ptr<Display>(d, [](Display* x) { closeXConnection(x); });
  return d;
}

std::shared_ptr<AccessibleElement> X11FrameControls::button(int32_t pid,
                                                            Rect frame,
                                                            WindowButton which) {
  Display* d = connection();
  if (!d)
    return nullptr;
  Window root = DefaultRootWindow(d);
  // The active window is tried first, so it wins when two windows of the process have the same
  // frame. It is usually in the client list again, which only repeats a check.
  std::vector<unsigned long> candidates = cardinals(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
  for (unsigned long w : cardinals(d, root, "_NET_CLIENT_LIST", XA_WINDOW))
    candidates.push_back(w);
  for (unsigned long w : candidates) {
    if (!w)
      continue;
    auto owner = cardinals(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (owner.empty() || long(owner[0]) != pid)
      continue;
    auto area = clientArea(d, w);
    if (!area)
      continue;
    auto extents = cardinals(d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    // Without extents the top is 0, so a matching window ends as one with no title bar.
    if (extents.size() < 4)
      extents = {0, 0, 0, 0};
    // The property's order is left, right, top, bottom. A client area at (100, 130) of 800x600
    // with extents 1, 1, 30, 1 gives an outer frame at (99, 100) of 802x631.
    double left = double(extents[0]), right = double(extents[1]), top = double(extents[2]);
    Rect outer{area->x - left, area->y - top, area->width + left + right,
               area->height + top + double(extents[3])};
    // Toolkits give either the client area or the whole frame as the window's extents.
    if (!near(*area, frame) && !near(outer, frame))
      continue;
    if (top == 0)
      return nullptr;  // no title bar drawn around it
    double titleRight = area->maxX() + right;
    double side = top;
    double fromRight = which == WindowButton::close ? 1 : 3;
    // With those numbers the title bar ends at x = 901 and the squares are 30 wide: close starts
    // at 871, minimize at 901 - 90 = 811.
    Rect square{titleRight - fromRight * side, area->y - top, side, side};
    // A title bar too narrow for the square has no such button. With a client width of 60,
    // minimize would start at 71, left of the frame's 99, while close at 131 still fits.
    if (square.x < area->x - left)
      return nullptr;
    return std::make_shared<FrameButton>(display_, Window(w), square, which);
  }
  return nullptr;
}

}  // namespace tavlio
