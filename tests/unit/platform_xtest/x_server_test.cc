// The XTest pieces against the test run's X server (DISPLAY); skipped without one.
#include <gtest/gtest.h>

#include <poll.h>
#include <cmath>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "base/asio_queue.h"
#include "platform/linux/xtest/xi_local_monitor.h"
#include "platform/linux/xtest/xtest_input_sink.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tavlio {
namespace {

// Generous bound for events to arrive on a loaded machine; a pass never waits for it.
constexpr int kArrivalTimeoutMs = 10000;

// A DISPLAY that is set but empty counts as no display.
bool haveDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// A small client window that takes the keyboard focus and records what it receives.
class XClient {
 public:
  // Returns with the window mapped and focused, so keys sent afterwards reach it. On failure
  // display stays null, which callers check before using the client.
  XClient() {
    display = XOpenDisplay(nullptr);
    if (!display)
      return;
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 400, 300, 0, 0, 0);
    // Selected before mapping, because StructureNotifyMask is what delivers the MapNotify awaited
    // below; selecting later could miss it and run into the timeout.
    XSelectInput(
        display, window,
        KeyPressMask | KeyReleaseMask | ButtonPressMask | StructureNotifyMask | PointerMotionMask);
    XMapRaised(display, window);
    next([](XEvent& e) { return e.type == MapNotify; });
    // Only a viewable window may take the focus, otherwise the server answers BadMatch; hence the
    // wait for MapNotify. The XSync after it makes sure the server has handled the request before
    // any other connection sends keys.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
  }
  ~XClient() {
    if (display)
      XCloseDisplay(display);
  }

  // Reads events (refreshing the keymap on MappingNotify, in order) until `want` accepts one.
  bool next(const std::function<bool(XEvent&)>& want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kArrivalTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      // Empties Xlib's own queue before polling. Events already read off the socket no longer make
      // it readable, so polling first could sleep while the wanted event is waiting in memory.
      while (XPending(display)) {
        XEvent e;
        XNextEvent(display, &e);
        // Keysyms are looked up in a client-side copy of the keymap. When the sink puts a new
        // character on a lent code, the presses that follow must be read with the new map and the
        // ones before it with the old, so the refresh happens exactly at this place in the stream.
        if (e.type == MappingNotify)
          XRefreshKeyboardMapping(&e.xmapping);
        if (want(e))
          return true;
      }
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      // Short slices, so that the deadline is looked at again even when nothing arrives.
      poll(&fd, 1, 100);
    }
    return false;
  }

  // The next key press: its keysym and modifier state.
  std::optional<std::pair<KeySym, unsigned int>> nextKey() {
    // Stays empty when no key press comes before the timeout. Modifier presses are returned like
    // other keys, so callers that don't want them must skip them.
    std::optional<std::pair<KeySym, unsigned int>> out;
    next([&](XEvent& e) {
      if (e.type != KeyPress)
        return false;
      char buffer[16];
      KeySym keysym = NoSymbol;
      // Takes the event's modifier state into account, so the keysym is the shifted one when Shift
      // is down.
      XLookupString(&e.xkey, buffer, sizeof(buffer), &keysym, nullptr);
      out = std::make_pair(keysym, e.xkey.state);
      return true;
    });
    return out;
  }

  Display* display = nullptr;
  Window window = 0;
};

// Undoes the code point to keysym mapping for the characters these tests type: 0x1002713 gives
// 0x2713, and a Latin-1 keysym is already its own code point.
char32_t keysymToCodePoint(KeySym k) {
  if ((k & 0xFF000000) == 0x01000000)
    return static_cast<char32_t>(k & 0xFFFFFF);
  if (k == XK_Return)
    return U'\n';
  return static_cast<char32_t>(k);  // Latin-1
}

class XServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay())
      GTEST_SKIP() << "no X display (DISPLAY unset)";
    sink = XTestInputSink::open({});
    ASSERT_NE(sink, nullptr);
  }
  std::unique_ptr<XTestInputSink> sink;
};

TEST_F(XServerTest, MovedPointerLandsWhereSent) {
  // The last target has fractions to show the rounding: 399.4 becomes 399 and 20.6 becomes 21.
  Point targets[] = {{123, 456}, {0, 0}, {399.4, 20.6}};
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  for (Point p : targets) {
    ASSERT_TRUE(sink->postMouse({MouseEventType::mouseMoved, MouseButton::left, p, {}, true}));
    // A round trip on the sink's own connection: the server has carried out the move.
    EXPECT_EQ(sink->cursorPosition(), (Point{std::round(p.x), std::round(p.y)}));
    Window root, child;
    int x, y, wx, wy;
    unsigned int mask;
    // Asks again over a separate connection. Requests on different connections have no fixed order
    // between them, so this relies on the sink's cursorPosition round trip having finished first.
    ASSERT_TRUE(XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask));
    EXPECT_EQ(x, static_cast<int>(std::round(p.x)));
    EXPECT_EQ(y, static_cast<int>(std::round(p.y)));
  }
  XCloseDisplay(d);
}

TEST_F(XServerTest, UnicodeTextArrivesAsItsKeysyms) {
  XClient client;
  ASSERT_NE(client.display, nullptr);
  std::u16string text = u"h\u00e9llo \u2713 \u65e5\u672c";
  ASSERT_TRUE(sink->postKey({0, true, 0, text, true}));
  ASSERT_TRUE(sink->postKey({0, false, 0, text, true}));
  std::u32string typed;
  std::u32string expected = U"h\u00e9llo \u2713 \u65e5\u672c";
  // Modifier presses don't count towards the length, since some characters may need Shift. Each
  // missing character ends in nextKey's timeout and a fatal failure, not in an endless loop.
  while (typed.size() < expected.size()) {
    auto key = client.nextKey();
    ASSERT_TRUE(key.has_value()) << "after " << typed.size() << " characters";
    if (IsModifierKey(key->first))
      continue;
    typed.push_back(keysymToCodePoint(key->first));
  }
  EXPECT_EQ(typed, expected);
  EXPECT_GT(sink->spareCodes(), 0u);
}

TEST_F(XServerTest, ManyDistinctCharactersReuseLentCodesSafely) {
  // More characters off the keyboard than there are spare codes, so codes are lent again while
  // the client reads along (on its own thread, as a responsive application does).
  std::u16string text;
  for (char16_t c = 0x3041; c < 0x3041 + 90; ++c)
    text.push_back(c);
  std::u16string typed;
  std::mutex mu;
  std::condition_variable ready;
  bool mapped = false;
  std::thread reader([&] {
    XClient client;
    {
      // Signalled once the constructor is done, so the window has the focus before the main thread
      // types. It is signalled even if the display could not be opened, which keeps the main
      // thread from waiting forever.
      std::lock_guard<std::mutex> lock(mu);
      mapped = true;
      ready.notify_all();
    }
    while (client.display && typed.size() < text.size()) {
      auto key = client.nextKey();
      if (!key)
        break;
      typed.push_back(static_cast<char16_t>(keysymToCodePoint(key->first)));
    }
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    ready.wait(lock, [&] { return mapped; });
  }
  // The premise of the test: with fewer spare codes than the 90 characters, typing them all is
  // only possible by lending codes more than once.
  ASSERT_LT(sink->spareCodes(), text.size());
  ASSERT_TRUE(sink->postKey({0, true, 0, text, true}));
  // The reader fills typed without a lock, so it may be read here only after the join.
  reader.join();
  EXPECT_EQ(typed, text);
}

TEST_F(XServerTest, AHeldKeyOnALentCodeKeepsItsKeysymUntilReleased) {
  // F17 is on no keyboard map here, so it is typed through a lent code; typing many other
  // off-keyboard characters while it is held must not take that code away from it.
  std::vector<std::pair<int, KeySym>> events;  // (type, keysym) in order
  std::mutex mu;
  std::condition_variable ready;
  bool mapped = false;
  std::u16string text;
  for (char16_t c = 0x0410; c < 0x0410 + 40; ++c)
    text.push_back(c);
  std::thread reader([&] {
    XClient client;
    {
      std::lock_guard<std::mutex> lock(mu);
      mapped = true;
      ready.notify_all();
    }
    size_t presses = 0;
    // Records each key press and release and accepts only the release of F17, which makes that the
    // last entry. If the held code had been given another keysym, the release would look up as
    // something else and the reader would run on until its timeout.
    client.next([&](XEvent& e) {
      if (e.type != KeyPress && e.type != KeyRelease)
        return false;
      char buffer[16];
      KeySym keysym = NoSymbol;
      XLookupString(&e.xkey, buffer, sizeof(buffer), &keysym, nullptr);
      events.emplace_back(e.type, keysym);
      presses += e.type == KeyPress;
      return e.type == KeyRelease && keysym == XK_F17;
    });
    (void)presses;
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    ready.wait(lock, [&] { return mapped; });
  }
  // 0x40 is the key code for F17. It goes down here and comes up only after the 40 characters have
  // been typed.
  ASSERT_TRUE(sink->postKey({0x40, true, 0, {}, true}));
  ASSERT_TRUE(sink->postKey({0, true, 0, text, true}));
  ASSERT_TRUE(sink->postKey({0x40, false, 0, {}, true}));
  reader.join();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (std::pair<int, KeySym>{KeyPress, XK_F17}));
  EXPECT_EQ(events.back(), (std::pair<int, KeySym>{KeyRelease, XK_F17}));
  size_t typed = 0;
  // Leaves out F17's own press, so the count must come to exactly the 40 characters, with none
  // lost or doubled.
  for (const auto& [type, keysym] : events)
    typed += type == KeyPress && keysym != XK_F17;
  EXPECT_EQ(typed, text.size());
}

TEST_F(XServerTest, KeysCarryTheirModifiersAndCommandActsAsControl) {
  XClient client;
  ASSERT_NE(client.display, nullptr);
  ASSERT_TRUE(sink->postKey({0x08, true, kFlagCommand, {}, true}));  // Command-C
  ASSERT_TRUE(sink->postKey({0x08, false, kFlagCommand, {}, true}));
  std::optional<std::pair<KeySym, unsigned int>> key;
  // The sink presses the modifier as a key of its own, so the client sees Control before the C;
  // the loop passes over it.
  do {
    key = client.nextKey();
    ASSERT_TRUE(key.has_value());
  } while (IsModifierKey(key->first));
  EXPECT_EQ(key->first, static_cast<KeySym>(XK_c));
  // An event's state holds the modifiers as they were just before it, so this proves Control went
  // down ahead of the C.
  EXPECT_TRUE(key->second & ControlMask);

  ASSERT_TRUE(sink->performGesture(MacGesture::previousApp));  // Alt-Shift-Tab
  do {
    key = client.nextKey();
    ASSERT_TRUE(key.has_value());
  } while (IsModifierKey(key->first));
  // Keymaps commonly place ISO_Left_Tab on the shifted level of the Tab key, so either keysym is
  // right with Shift down.
  EXPECT_TRUE(key->first == XK_Tab || key->first == XK_ISO_Left_Tab) << key->first;
  EXPECT_TRUE(key->second & Mod1Mask);
  EXPECT_TRUE(key->second & ShiftMask);
  // Nothing stays held: a plain key afterwards has no modifiers.
  ASSERT_TRUE(sink->postKey({0x00, true, 0, {}, true}));
  ASSERT_TRUE(sink->postKey({0x00, false, 0, {}, true}));
  // No loop over modifiers this time: the very next press has to be the plain A, and a stray
  // modifier press would fail the comparison.
  key = client.nextKey();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->first, static_cast<KeySym>(XK_a));
  EXPECT_EQ(key->second & (ControlMask | ShiftMask | Mod1Mask), 0u);
}

TEST_F(XServerTest, ScrollPixelsBecomeNotchesWithTheRemainderKept) {
  XClient client;
  ASSERT_NE(client.display, nullptr);
  // The client window covers 0,0 to 400,300. The pointer must be inside it, since button events go
  // to the window under the pointer.
  sink->postMouse({MouseEventType::mouseMoved, MouseButton::left, {100, 100}, {}, true});
  sink->postScroll({120, 0, true, 1, 0, true});   // 2 notches up, 20 px left over
  sink->postScroll({30, -50, true, 2, 0, true});  // 50: one more up; one right
  sink->postScroll({-10, 0, true, 2, 0, true});   // 40: nothing
  sink->postScroll({0, 0, true, 4, 0, true});     // ended
  std::vector<unsigned int> buttons;
  // A final left click marks the end of the wheel events.
  sink->postMouse({MouseEventType::leftMouseDown, MouseButton::left, {100, 100}, 1, true});
  sink->postMouse({MouseEventType::leftMouseUp, MouseButton::left, {100, 100}, 1, true});
  // Gathers the button presses in order until button 1 ends the search; releases are passed over.
  ASSERT_TRUE(client.next([&](XEvent& e) {
    if (e.type != ButtonPress)
      return false;
    buttons.push_back(e.xbutton.button);
    return e.xbutton.button == 1;
  }));
  // X reports a wheel notch as a click of button 4 (up), 5 (down), 6 (left) or 7 (right). With 50
  // px to a notch, 120 px gives the first two 4s and leaves 20; the next 30 px complete the third,
  // and -50 px sideways gives the 7. The last -10 px is too little for a click, so no 5 appears.
  EXPECT_EQ(buttons, (std::vector<unsigned int>{4, 4, 4, 7, 1}));
}

// Collects the monitor's events on a real queue.
struct Collected {
  // Guards events, which the monitor's callback appends to while the test thread searches.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<LocalPointerEvent> events;
  // Searches everything collected so far on each wake-up, so an event that arrived before the call
  // is found too. Returns false only after the timeout.
  bool waitFor(const std::function<bool(const LocalPointerEvent&)>& want) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(kArrivalTimeoutMs), [&] {
      for (const auto& e : events)
        if (want(e))
          return true;
      return false;
    });
  }
};

// The server's own (non-XTest) slave pointer, as a local mouse would be.
std::optional<int> localPointerDevice(Display* d) {
  // The True asks for the atom only if it exists already. None then means that no device can carry
  // the property, and the first slave pointer is taken as local.
  Atom xtest = XInternAtom(d, "XTEST Device", True);
  int n = 0;
  XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
  std::optional<int> found;
  for (int i = 0; i < n && !found; ++i) {
    if (info[i].use != XISlavePointer)
      continue;
    Atom type;
    int format;
    unsigned long items = 0, after;
    unsigned char* data = nullptr;
    // An XTest device carries this property with a nonzero value. A device without it still gives
    // Success but no items, so the item count and the data pointer are checked before the first
    // byte is read.
    bool isXTest = xtest != None &&
                   XIGetProperty(d, info[i].deviceid, xtest, 0, 1, False, AnyPropertyType, &type,
                                 &format, &items, &after, &data) == Success &&
                   items > 0 && data && data[0];
    if (data)
      XFree(data);
    if (!isXTest)
      found = info[i].deviceid;
  }
  XIFreeDeviceInfo(info);
  return found;
}

TEST_F(XServerTest, MonitorMarksXTestEventsAndNotLocalOnes) {
  auto queue = std::make_shared<AsioQueue>("monitor-test");
  // The callback holds a reference to this, so it is declared before the watch and outlives it on
  // every way out of the test, including the early returns.
  Collected got;
  XiLocalMonitor monitor;
  auto watch = monitor.start(queue, [&](const LocalPointerEvent& e) {
    std::lock_guard<std::mutex> lock(got.mu);
    got.events.push_back(e);
    got.cv.notify_all();
  });
  ASSERT_NE(watch, nullptr);

  sink->postMouse({MouseEventType::mouseMoved, MouseButton::left, {321, 123}, {}, true});
  EXPECT_TRUE(got.waitFor([](const LocalPointerEvent& e) {
    return e.marked && e.location == Point{321, 123};
  }));

  // A motion from the server's own pointer device: the local user.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  auto device = localPointerDevice(d);
  if (!device) {
    XCloseDisplay(d);
    GTEST_SKIP() << "the X server has no non-XTest pointer device";
  }
  // XTest's device calls take an XInput 1 handle, so the id found through XInput 2 is opened again
  // here; both versions use the same device ids.
  XDevice* dev = XOpenDevice(d, static_cast<XID>(*device));
  ASSERT_NE(dev, nullptr);
  int axes[2] = {50, 60};
  // Absolute motion (False means not relative) setting two axes, starting from axis 0, to 50 and
  // 60.
  XTestFakeDeviceMotionEvent(d, dev, False, 0, axes, 2, CurrentTime);
  XSync(d, False);
  // Any unmarked event will do; the position is not compared.
  EXPECT_TRUE(got.waitFor([](const LocalPointerEvent& e) { return !e.marked; }));
  {
    std::lock_guard<std::mutex> lock(got.mu);
    for (const auto& e : got.events)
      EXPECT_EQ(e.kind, LocalEventKind::mouseMoved);
  }
  XCloseDevice(d, dev);
  XCloseDisplay(d);
  watch.reset();  // stops the reader; no delivery after this
  queue->stop();
}

TEST_F(XServerTest, MonitorWatchesShareOneReaderAndEndApart) {
  auto queue = std::make_shared<AsioQueue>("monitor-test");
  XiLocalMonitor monitor;
  Collected first, second;
  // Each callback keeps a reference to its own Collected, so what one watch hears can be told
  // apart from what the other hears.
  auto collect = [](Collected& into) {
    return [&into](const LocalPointerEvent& e) {
      std::lock_guard<std::mutex> lock(into.mu);
      into.events.push_back(e);
      into.cv.notify_all();
    };
  };
  auto a = monitor.start(queue, collect(first));
  auto b = monitor.start(queue, collect(second));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Each step moves to a point of its own, so an event left over from an earlier step cannot
  // satisfy a later wait.
  auto at = [](Point p) {
    return [p](const LocalPointerEvent& e) { return e.marked && e.location == p; };
  };
  sink->postMouse({MouseEventType::mouseMoved, MouseButton::left, {211, 97}, {}, true});
  EXPECT_TRUE(first.waitFor(at({211, 97})));
  EXPECT_TRUE(second.waitFor(at({211, 97})));
  // The first watch ends; the second keeps hearing.
  a.reset();
  sink->postMouse({MouseEventType::mouseMoved, MouseButton::left, {212, 98}, {}, true});
  EXPECT_TRUE(second.waitFor(at({212, 98})));
  {
    // By now the second watch has heard the move, so the event did go through the shared reader
    // and its absence here shows that the first watch has ended.
    std::lock_guard<std::mutex> lock(first.mu);
    for (const auto& e : first.events)
      EXPECT_NE(e.location, (Point{212, 98}));
  }
  // All gone, then a new watch: a new reader.
  b.reset();
  Collected third;
  auto c = monitor.start(queue, collect(third));
  ASSERT_NE(c, nullptr);
  sink->postMouse({MouseEventType::mouseMoved, MouseButton::left, {213, 99}, {}, true});
  EXPECT_TRUE(third.waitFor(at({213, 99})));
  c.reset();
  queue->stop();
}

}  // namespace
}  // namespace tavlio
