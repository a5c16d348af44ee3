/*
 * Turns pointer, scroll, key, text and gesture events into XTest requests on one X connection. The
 * public event methods take mu_ and give up if the connection is broken; the private helpers rely
 * on both having been done. Keyboard input goes through resolve(), which finds a keycode for a
 * keysym, and then press(), which keeps the record of held codes in step with what was sent. The
 * helpers below press() only queue requests, so the methods that use them flush at the end. The
 * destructor uses the same record to lift whatever is still held.
 */
#include "platform/linux/xtest/xtest_input_sink.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>

#include "platform/linux/xtest/gesture_table.h"
#include "platform/linux/xtest/spare_keycodes.h"
#include "platform/linux/x11/x_connection.h"

namespace tavlio {
namespace {

// A runaway wheel value must not turn into millions of clicks.
constexpr int kMaxNotchesPerEvent = 100;

// Clamps before the cast, because converting a double outside int's range is undefined. With scale
// 2, 10.3 points become 20.6 and round to pixel 21.
int toPixel(double points, double scale) {
  double v = std::round(points * scale);
  return static_cast<int>(std::max(-1e6, std::min(1e6, v)));
}

}  // namespace

std::unique_ptr<XTestInputSink> XTestInputSink::open(const XTestOptions& options) {
  Display* display = openXConnection(options.display);
  if (!display)
    return nullptr;
  int eventBase, errorBase, major, minor;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    // No sink exists yet to own the connection, so it has to be closed here.
    closeXConnection(display);
    return nullptr;
  }
  return std::unique_ptr<XTestInputSink>(new XTestInputSink(display, options));
}

XTestInputSink::XTestInputSink(Display* display, const XTestOptions& options)
    : display_(display), options_(options) {
  // Written as "not greater than zero" so that NaN is replaced too. cursorPosition() and
  // scrollAxis() divide by these two options.
  if (!(options_.scale > 0))
    options_.scale = 1;
  if (!(options_.pixelsPerNotch > 0))
    options_.pixelsPerNotch = 50;
  // Keep injecting while another client grabs the server.
  XTestGrabControl(display_, True);
  spares_ =
      std::make_unique<SpareKeycodes>(display_, options_.codeReuseDelay, options_.maxSpareCodes);
  // Stays 0 when no key carries Shift_L; resolve() then never answers with a shifted key.
  shiftCode_ = XKeysymToKeycode(display_, XK_Shift_L);
}

XTestInputSink::~XTestInputSink() {
  if (!xConnectionBroken(display_)) {
    std::lock_guard<std::mutex> guard(mu_);
    // Walks a copy, because press() erases from down_ and would invalidate the iterator of the
    // loop.
    for (unsigned char code : std::set<unsigned char>(down_))
      press(code, false);
    // Waits until the server has handled the releases before the spare codes go back.
    XSync(display_, False);
  }
  spares_.reset();  // gives its codes back while the connection is still known
  closeXConnection(display_);
}

size_t XTestInputSink::spareCodes() const {
  std::lock_guard<std::mutex> guard(mu_);
  return spares_->count();
}

// Sends one key event and records it in down_. Does not flush. Key events must go through here, or
// the destructor and the checks for held modifiers would work from a wrong set.
void XTestInputSink::press(unsigned char code, bool down) {
  XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
  if (down)
    down_.insert(code);
  else
    down_.erase(code);
  // The reuse delay of a lent code counts from its last event, so the spares have to hear of
  // presses and releases alike.
  if (spares_->isSpare(code))
    spares_->used(code, down);
}

// Looks for the keysym on the first group of the keyboard, plain level first, then shifted. On a
// US layout "A" shares the key of "a": level 0 gives "a", level 1 gives "A", so the result is that
// code with shift set. A keysym found only on another level or group falls through to a lent code,
// if allowLend permits.
std::optional<XTestInputSink::Resolved> XTestInputSink::resolve(unsigned long keysym,
                                                                bool allowLend) {
  KeyCode code = XKeysymToKeycode(display_, keysym);
  // A spare code may carry this keysym from an earlier loan; it has to go through lend() again
  // rather than pass for a real key.
  if (code != 0 && !spares_->isSpare(code)) {
    if (XkbKeycodeToKeysym(display_, code, 0, 0) == keysym)
      return Resolved{code, false};
    if (XkbKeycodeToKeysym(display_, code, 0, 1) == keysym && shiftCode_ != 0)
      return Resolved{code, true};
  }
  if (!allowLend)
    return std::nullopt;
  if (auto lent = spares_->lend(keysym))
    return Resolved{*lent, false};
  return std::nullopt;
}

// Types one keysym as a press and a release. Shift is added only when it is not already held, and
// only an added Shift is lifted, so a Shift held through key() stays down. Nothing is sent when
// the keysym cannot be resolved.
bool XTestInputSink::typeKeysym(unsigned long keysym) {
  auto r = resolve(keysym, true);
  if (!r)
    return false;
  bool addShift = r->shift && !down_.count(shiftCode_);
  if (addShift)
    press(shiftCode_, true);
  press(r->code, true);
  press(r->code, false);
  if (addShift)
    press(shiftCode_, false);
  return true;
}

bool XTestInputSink::typeText(const std::u16string& text) {
  bool all = true;
  for (char32_t cp : codePointsOf(text)) {
    auto keysym = keysymForCodePoint(cp);
    if (!keysym)
      continue;
    // The call stands before "&& all" so that the rest of the text is still typed after one
    // character fails. Code points without a keysym are skipped and do not make the result false.
    all = typeKeysym(*keysym) && all;
  }
  XFlush(display_);
  return all;
}

bool XTestInputSink::key(uint16_t keyCode, bool down, uint64_t flags) {
  // A release uses the code recorded at the press instead of resolving again, so the key that went
  // down is the one that comes up.
  if (!down) {
    auto it = heldKeys_.find(keyCode);
    if (it == heldKeys_.end())
      return true;  // nothing of ours is down for it
    // Copied out first, since erasing the entry invalidates the iterator.
    HeldKey held = it->second;
    heldKeys_.erase(it);
    press(held.code, false);
    for (auto m = held.addedModifiers.rbegin(); m != held.addedModifiers.rend(); ++m)
      press(*m, false);
    XFlush(display_);
    return true;
  }
  auto keysym = keysymForKeyCode(keyCode, options_.command);
  if (!keysym)
    return false;
  auto r = resolve(*keysym, true);
  if (!r)
    return false;
  auto existing = heldKeys_.find(keyCode);
  if (existing != heldKeys_.end()) {  // auto-repeat: press the held code again
    press(existing->second.code, true);
    XFlush(display_);
    return true;
  }
  HeldKey held{r->code, {}};
  // Modifiers named by the flags go down before the key. One already held is not added, so
  // releasing this key does not lift it: with Shift held by its own key, a Shift flag adds
  // nothing. A modifier key brings no others along.
  if (!isModifierKeyCode(keyCode)) {
    for (uint32_t modifier : modifierKeysymsForFlags(flags, options_.command)) {
      auto m = resolve(modifier, false);
      if (!m || down_.count(m->code))
        continue;
      press(m->code, true);
      held.addedModifiers.push_back(m->code);
    }
  }
  press(r->code, true);
  heldKeys_[keyCode] = held;
  XFlush(display_);
  return true;
}

bool XTestInputSink::postKey(const KeyboardEvent& event) {
  std::lock_guard<std::mutex> guard(mu_);
  if (xConnectionBroken(display_))
    return false;  // the X server went away: Xlib must not be called again
  // Runs before this event picks its codes, so idle loans are returned first.
  spares_->restoreIdle(options_.codeRestoreAfter);
  if (!event.unicode.empty())
    return event.down ? typeText(event.unicode) : true;  // the whole run types on key-down
  return key(event.keyCode, event.down, event.flags);
}

bool XTestInputSink::performGesture(MacGesture gesture) {
  auto shortcut = shortcutForGesture(gesture);
  if (!shortcut)
    return false;
  std::lock_guard<std::mutex> guard(mu_);
  if (xConnectionBroken(display_))
    return false;
  std::vector<unsigned char> added;
  for (uint32_t modifier : shortcut->modifiers) {
    auto m = resolve(modifier, false);
    if (!m || down_.count(m->code))
      continue;
    press(m->code, true);
    added.push_back(m->code);
  }
  bool ok = typeKeysym(shortcut->key);
  // Reached whether or not the key could be typed, so the added modifiers do not stay down after a
  // failure.
  for (auto m = added.rbegin(); m != added.rend(); ++m)
    press(*m, false);
  XFlush(display_);
  return ok;
}

bool XTestInputSink::postMouse(const MouseEvent& event) {
  std::lock_guard<std::mutex> guard(mu_);
  if (xConnectionBroken(display_))
    return false;  // the X server went away: Xlib must not be called again
  int x = toPixel(event.position.x, options_.scale);
  int y = toPixel(event.position.y, options_.scale);
  // The pointer moves first so that a button event lands at the event's own position. Screen -1
  // means the screen the pointer is on.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  unsigned int button = event.button == MouseButton::right ? 3 : 1;
  switch (event.type) {
    case MouseEventType::leftMouseDown:
    case MouseEventType::rightMouseDown:
      XTestFakeButtonEvent(display_, button, True, CurrentTime);
      break;
    case MouseEventType::leftMouseUp:
    case MouseEventType::rightMouseUp:
      XTestFakeButtonEvent(display_, button, False, CurrentTime);
      break;
    default:
      break;  // moves and drags: X knows which buttons are held
  }
  XFlush(display_);
  return true;
}

// Adds the pixels to what is left of earlier events and clicks once per whole notch. At 50 pixels
// a notch, a remainder of 30 plus 80 makes 110: two clicks, 10 kept. Truncation works toward zero,
// so -70 gives one click the other way and keeps -20.
void XTestInputSink::scrollAxis(double& remainder,
                                int32_t pixels,
                                unsigned int positiveButton,
                                unsigned int negativeButton) {
  remainder += pixels;
  double notches = std::trunc(remainder / options_.pixelsPerNotch);
  // Takes off all the notches, including those the cap below drops, so a huge value does not go on
  // scrolling in later events.
  remainder -= notches * options_.pixelsPerNotch;
  int count = static_cast<int>(std::min<double>(std::abs(notches), kMaxNotchesPerEvent));
  unsigned int button = notches > 0 ? positiveButton : negativeButton;
  for (int i = 0; i < count; ++i) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
  }
}

bool XTestInputSink::postScroll(const ScrollWheelEvent& event) {
  std::lock_guard<std::mutex> guard(mu_);
  if (xConnectionBroken(display_))
    return false;  // the X server went away: Xlib must not be called again
  if (event.scrollPhase == 1 || event.momentumPhase == 1)
    remainderX_ = remainderY_ = 0;  // a new gesture starts from whole notches
  // Positive wheel 1 scrolls up (button 4), positive wheel 2 scrolls left (button 6).
  scrollAxis(remainderY_, event.wheel1, 4, 5);
  scrollAxis(remainderX_, event.wheel2, 6, 7);
  XFlush(display_);
  return true;
}

std::optional<Point> XTestInputSink::cursorPosition() {
  std::lock_guard<std::mutex> guard(mu_);
  if (xConnectionBroken(display_))
    return std::nullopt;  // the X server went away: Xlib must not be called again
  Window root = DefaultRootWindow(display_), rootReturn, child;
  int rootX, rootY, winX, winY;
  unsigned int mask;
  // False when the pointer is on another screen than this root window.
  if (!XQueryPointer(display_, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask))
    return std::nullopt;
  return Point{rootX / options_.scale, rootY / options_.scale};
}

void XTestInputSink::warpCursor(Point point) {
  std::lock_guard<std::mutex> guard(mu_);
  if (xConnectionBroken(display_))
    return;  // the X server went away: Xlib must not be called again
  // With no source window the move is unconditional, and the target counts from the root window's
  // origin.
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0,
               toPixel(point.x, options_.scale), toPixel(point.y, options_.scale));
  XFlush(display_);
}

}  // namespace tavlio
