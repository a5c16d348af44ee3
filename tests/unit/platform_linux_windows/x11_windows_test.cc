// The EWMH windows on an X server of the test's own, with the test playing the window manager's
// part: it publishes the client list, the stacking order and the active window on the root
// window, and the windows carry the properties a toolkit sets. Without a window manager that
// supports the EWMH requests, moves go out as configure requests, which the server applies.
#include "platform/linux/windows/x11_windows.h"

#include <gtest/gtest.h>
#include <unistd.h>

// After gtest: Xlib defines None and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "../platform_x11/private_x_server.h"
#include "base/asio_queue.h"

namespace tavlio {
namespace {

constexpr long kOtherPid = 4242;

class X11WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XInitThreads();
    if (server_.name().empty())
      GTEST_SKIP() << "no X display for this run";
    d_ = XOpenDisplay(server_.name().c_str());
    ASSERT_TRUE(d_);
    root_ = DefaultRootWindow(d_);
  }
  void TearDown() override {
    if (d_)
      XCloseDisplay(d_);
  }
  Atom atom(const char* name) { return XInternAtom(d_, name, False); }
  Window make(int x, int y, int w, int h) {
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;  // the test is the window manager: nothing reparents it
    Window win = XCreateWindow(d_, root_, x, y, unsigned(w), unsigned(h), 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
    XMapWindow(d_, win);
    return win;
  }
  void cardinals(Window win, const char* name, Atom type, std::vector<long> values) {
    XChangeProperty(d_, win, atom(name), type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(values.data()), int(values.size()));
  }
  void text(Window win, const char* name, const std::string& value) {
    XChangeProperty(d_, win, atom(name), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), int(value.size()));
  }
  void clients(std::vector<long> list) {
    cardinals(root_, "_NET_CLIENT_LIST", XA_WINDOW, list);
    cardinals(root_, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, list);
    XSync(d_, False);
  }
  void activeWindow(long win) {
    cardinals(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW, {win});
    XSync(d_, False);
  }

  PrivateXServer server_{800, 600};
  Display* d_ = nullptr;
  Window root_ = 0;
};

TEST_F(X11WindowsTest, ReadsAppsWindowsStatesFramesAndIcons) {
  const long me = getpid();
  Window normal = make(10, 20, 200, 100);  // typed normal, of the other process
  cardinals(normal, "_NET_WM_PID", XA_CARDINAL, {kOtherPid});
  cardinals(normal, "_NET_WM_WINDOW_TYPE", XA_ATOM, {long(atom("_NET_WM_WINDOW_TYPE_NORMAL"))});
  text(normal, "_GTK_APPLICATION_ID", "org.example.App");
  XClassHint hint{const_cast<char*>("inst"), const_cast<char*>("Cls")};
  XSetClassHint(d_, normal, &hint);
  cardinals(normal, "_NET_WM_ICON", XA_CARDINAL,
            {1, 1, long(0xff000000), 2, 1, long(0xff102030), long(0x80405060)});
  Window dialog = make(0, 0, 50, 50);
  cardinals(dialog, "_NET_WM_PID", XA_CARDINAL, {kOtherPid});
  cardinals(dialog, "_NET_WM_WINDOW_TYPE", XA_ATOM, {long(atom("_NET_WM_WINDOW_TYPE_DIALOG"))});
  Window skipped = make(0, 0, 50, 50);
  cardinals(skipped, "_NET_WM_PID", XA_CARDINAL, {kOtherPid});
  cardinals(skipped, "_NET_WM_STATE", XA_ATOM, {long(atom("_NET_WM_STATE_SKIP_TASKBAR"))});
  Window hidden = make(300, 300, 100, 80);  // untyped, hidden, with frame extents
  cardinals(hidden, "_NET_WM_PID", XA_CARDINAL, {kOtherPid});
  cardinals(hidden, "_NET_WM_STATE", XA_ATOM, {long(atom("_NET_WM_STATE_HIDDEN"))});
  cardinals(hidden, "_NET_FRAME_EXTENTS", XA_CARDINAL, {2, 3, 20, 4});
  Window transient = make(0, 0, 50, 50);  // untyped but transient: not normal
  cardinals(transient, "_NET_WM_PID", XA_CARDINAL, {kOtherPid});
  XSetTransientForHint(d_, transient, normal);
  Window unnamed = make(500, 20, 100, 100);  // no _NET_WM_PID: its connection is this process
  clients(
      {long(normal), long(dialog), long(skipped), long(hidden), long(transient), long(unnamed)});
  activeWindow(long(normal));

  auto main = std::make_shared<AsioQueue>("main");
  auto windows = X11Windows::open(main, server_.name());
  ASSERT_TRUE(windows);
  main->sync([&] {
    auto apps = windows->runningApps();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].pid, kOtherPid);
    EXPECT_EQ(apps[0].hints.applicationID, "org.example.App");
    EXPECT_EQ(apps[0].hints.wmInstance, "inst");
    EXPECT_EQ(apps[0].hints.wmClass, "Cls");
    EXPECT_EQ(apps[1].pid, me) << "found through the XRes client-id query";
    EXPECT_EQ(windows->windows(int32_t(kOtherPid)),
              (std::vector<WindowID>{WindowID(normal), WindowID(hidden)}));
    EXPECT_EQ(windows->isMinimized(normal), false);
    EXPECT_EQ(windows->isMinimized(hidden), true);
    EXPECT_EQ(windows->isMinimized(0x7ffffff0), std::nullopt) << "no such window";
    EXPECT_EQ(windows->frame(normal), (Rect{10, 20, 200, 100}));
    EXPECT_EQ(windows->frame(hidden), (Rect{298, 280, 105, 104}));
    EXPECT_EQ(windows->frame(0x7ffffff0), std::nullopt);
    EXPECT_EQ(windows->frontmostApp(), kOtherPid);
    EXPECT_EQ(windows->focusedWindow(int32_t(kOtherPid)), WindowID(normal));
    EXPECT_EQ(windows->windowAt(Point{520, 50}), WindowID(unnamed));
    EXPECT_EQ(windows->windowAt(Point{50, 50}), WindowID(normal));
    EXPECT_EQ(windows->windowAt(Point{700, 500}), std::nullopt);
    auto icon = windows->windowIcon(int32_t(kOtherPid));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 2);
    EXPECT_EQ(icon->rgba, (Bytes{0x10, 0x20, 0x30, 0xff, 0x40, 0x50, 0x60, 0x80}));
    // Without a window manager's EWMH support the moves are configure requests.
    EXPECT_TRUE(windows->setPosition(normal, Point{40, 50}));
    EXPECT_TRUE(windows->setSize(normal, Size{300, 150}));
  });
  main->sync([&] { EXPECT_EQ(windows->frame(normal), (Rect{40, 50, 300, 150})); });
  main->stop();
}

TEST_F(X11WindowsTest, TheWatchReportsActivationsLaunchesAndEnds) {
  Window a = make(0, 0, 100, 100);
  cardinals(a, "_NET_WM_PID", XA_CARDINAL, {kOtherPid});
  clients({long(a)});
  activeWindow(long(a));
  auto main = std::make_shared<AsioQueue>("main");
  auto windows = X11Windows::open(main, server_.name());
  ASSERT_TRUE(windows);
  std::mutex lock;
  std::condition_variable changed;
  std::vector<AppEvent> events;
  std::unique_ptr<AppWatchHandle> watch;
  main->sync([&] {
    watch = windows->watchApps([&](AppEvent e) {
      std::lock_guard<std::mutex> guard(lock);
      events.push_back(e);
      changed.notify_all();
    });
  });
  ASSERT_TRUE(watch);
  auto waitFor = [&](size_t n) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return events.size() >= n; });
  };
  const int32_t me = int32_t(getpid());
  Window b = make(0, 0, 100, 100);  // this process's, found through XRes
  clients({long(a), long(b)});
  ASSERT_TRUE(waitFor(1));
  activeWindow(long(b));
  ASSERT_TRUE(waitFor(2));
  clients({long(a)});
  ASSERT_TRUE(waitFor(3));
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(events, (std::vector<AppEvent>{{AppEventKind::launched, me},
                                             {AppEventKind::activated, me},
                                             {AppEventKind::terminated, me}}));
  }
  main->sync([&] { watch.reset(); });
  activeWindow(long(a));
  main->sync([] {});
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(events.size(), 3u) << "nothing after the watch ended";
  }
  main->stop();
}

}  // namespace
}  // namespace tavlio
