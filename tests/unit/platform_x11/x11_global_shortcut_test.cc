// The disconnect shortcut's key grab on an X server of the test's own, pressed through XTest:
// exactly Ctrl+Alt+Super+D (Num Lock allowed) reaches the callback; another modifier, Caps Lock
// or a missing one does not; a grab held by another client is refused with a notice.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/asio_queue.h"
#include "platform/linux/x11/x11_global_shortcut.h"
#include "private_x_server.h"

namespace tavlio {
namespace {

class X11GlobalShortcutTest : public testing::Test {
 protected:
  void SetUp() override {
    if (server.name().empty())
      GTEST_SKIP() << "no X display in this run";
    keyboard = XOpenDisplay(server.name().c_str());
    ASSERT_TRUE(keyboard);
  }
  void TearDown() override {
    if (keyboard)
      XCloseDisplay(keyboard);
    mainQueue->stop();
  }

  void tap(const std::vector<KeySym>& held, KeySym key) {
    for (KeySym s : held)
      XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, s), True, 0);
    XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, key), True, 0);
    XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, key), False, 0);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
      XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, *it), False, 0);
    XSync(keyboard, False);
  }

  void pressed() {
    std::lock_guard<std::mutex> guard(lock);
    ++presses;
    changed.notify_all();
  }
  // Waits (with a safety limit) until `count` presses have arrived; the count then.
  int waitForPresses(int count) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, std::chrono::seconds(10), [&] { return presses >= count; });
    return presses;
  }

  PrivateXServer server{320, 240};
  Display* keyboard = nullptr;
  std::shared_ptr<AsioQueue> mainQueue = std::make_shared<AsioQueue>("main");
  std::mutex lock;
  std::condition_variable changed;
  int presses = 0;
};

TEST_F(X11GlobalShortcutTest, OnlyTheExactChordIsTaken) {
  X11GlobalShortcut shortcut(server.name(), mainQueue);
  ASSERT_TRUE(shortcut.start([this] { pressed(); }).ok());
  const std::vector<KeySym> chord = {XK_Control_L, XK_Alt_L, XK_Super_L};
  struct Case {
    const char* what;
    std::vector<KeySym> held;
    bool matches;
  };
  int expected = 0;
  for (const auto& c : {Case{"the chord", chord, true},
                        Case{"with Shift", {XK_Control_L, XK_Alt_L, XK_Super_L, XK_Shift_L}, false},
                        Case{"without Super", {XK_Control_L, XK_Alt_L}, false},
                        Case{"without Ctrl", {XK_Alt_L, XK_Super_L}, false},
                        Case{"the chord again", chord, true}}) {
    SCOPED_TRACE(c.what);
    tap(c.held, XK_d);
    // A press that must not count is followed by one that must: the count then tells.
    if (!c.matches)
      tap(chord, XK_d);
    ++expected;
    EXPECT_EQ(waitForPresses(expected), expected);
  }
  // Caps Lock on: no match; Num Lock on: still the chord.
  tap({}, XK_Caps_Lock);
  tap(chord, XK_d);
  tap({}, XK_Caps_Lock);
  tap({}, XK_Num_Lock);
  tap(chord, XK_d);
  tap({}, XK_Num_Lock);
  EXPECT_EQ(waitForPresses(expected + 1), expected + 1);
  tap(chord, XK_d);
  EXPECT_EQ(waitForPresses(expected + 2), expected + 2);

  // Given back: another client may take the same grab now.
  shortcut.stop();
  X11GlobalShortcut next(server.name(), mainQueue);
  EXPECT_TRUE(next.start([] {}).ok());
}

TEST_F(X11GlobalShortcutTest, AGrabHeldByAnotherClientIsRefused) {
  ModifierBits bits;
  KeyCode d = XKeysymToKeycode(keyboard, XK_d);
  XGrabKey(keyboard, d, disconnectGrabStates(bits)[0], DefaultRootWindow(keyboard), False,
           GrabModeAsync, GrabModeAsync);
  XSync(keyboard, False);
  X11GlobalShortcut shortcut(server.name(), mainQueue);
  auto taken = shortcut.start([this] { pressed(); });
  ASSERT_FALSE(taken.ok());
  EXPECT_NE(taken.error().find("another program"), std::string::npos) << taken.error();
}

TEST(DisconnectStateTest, ExactlyCtrlAltSuperWithNumLockIgnored) {
  ModifierBits bits;  // Mod1 Alt, Mod4 Super, Mod2 Num Lock
  const unsigned chord = ControlMask | Mod1Mask | Mod4Mask;
  EXPECT_TRUE(isDisconnectState(chord, bits));
  EXPECT_TRUE(isDisconnectState(chord | Mod2Mask, bits));
  EXPECT_TRUE(isDisconnectState(chord | Button1Mask, bits));
  EXPECT_FALSE(isDisconnectState(chord | ShiftMask, bits));
  EXPECT_FALSE(isDisconnectState(chord | LockMask, bits));
  EXPECT_FALSE(isDisconnectState(chord | Mod5Mask, bits));
  EXPECT_FALSE(isDisconnectState(ControlMask | Mod1Mask, bits));
}

}  // namespace
}  // namespace tavlio
