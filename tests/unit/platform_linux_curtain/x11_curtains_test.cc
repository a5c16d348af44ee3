// The X11 curtains on a private Xvfb: a black window over each output but the kept one, with its
// texts and buttons drawn where the layout puts them; the local mouse and Return press the
// buttons; hide() takes them away. On the dummy desktop, a new output gets a curtain of its own.
#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool ...) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/linux/curtain/x11_curtains.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/asio_queue.h"
#include "platform/linux/x11/randr_displays.h"
#include "platform/linux/x11/x_connection.h"
#include "private_x_server.h"

namespace tavlio {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(20);

template <typename F>
bool eventually(F done) {
  for (auto deadline = Clock::now() + kPatience; Clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    if (done())
      return true;
  }
  return done();
}

struct Pixel {
  int r = 0, g = 0, b = 0;
  int brightest() const { return std::max(r, std::max(g, b)); }
  bool operator==(const Pixel&) const = default;
};

// A connection of the test's own: pictures of the root window, XTest input, the focus. Guarded
// like the host's (a window that went away while it was asked about is no fatal error).
class Probe {
 public:
  explicit Probe(const std::string& name) : d_(openXConnection(name)) {}
  ~Probe() { closeXConnection(d_); }
  bool ok() const { return d_ != nullptr; }
  Pixel at(int x, int y) {
    XImage* image = XGetImage(d_, DefaultRootWindow(d_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
      return {};
    unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
  }
  // The brightest pixel of a rectangle.
  int brightestIn(const Rect& r) {
    XImage* image = XGetImage(d_, DefaultRootWindow(d_), int(r.x), int(r.y), unsigned(r.width),
                              unsigned(r.height), AllPlanes, ZPixmap);
    if (!image)
      return -1;
    int best = 0;
    for (int y = 0; y < int(r.height); ++y) {
      for (int x = 0; x < int(r.width); ++x) {
        unsigned long p = XGetPixel(image, x, y);
        best = std::max(best, int(std::max({(p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff})));
      }
    }
    XDestroyImage(image);
    return best;
  }
  void moveTo(double x, double y) {
    XTestFakeMotionEvent(d_, 0, int(x), int(y), CurrentTime);
    XSync(d_, False);
  }
  void click(double x, double y) {
    moveTo(x, y);
    XTestFakeButtonEvent(d_, 1, True, CurrentTime);
    XTestFakeButtonEvent(d_, 1, False, CurrentTime);
    XSync(d_, False);
  }
  void key(KeySym sym) {
    KeyCode code = XKeysymToKeycode(d_, sym);
    XTestFakeKeyEvent(d_, code, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, False, CurrentTime);
    XSync(d_, False);
  }
  // The class of the window with the focus, "" when none has it.
  std::string focusClass() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    XClassHint hint{};
    if (focus <= PointerRoot || !XGetClassHint(d_, focus, &hint))
      return "";
    std::string name = hint.res_name ? hint.res_name : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
  }
  int curtainWindows() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n);
    int count = 0;
    for (unsigned i = 0; i < n; ++i) {
      XClassHint hint{};
      if (XGetClassHint(d_, children[i], &hint)) {
        count += hint.res_name && std::string(hint.res_name) == "tavlio-curtain";
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
    }
    if (children)
      XFree(children);
    return count;
  }

 private:
  Display* d_;
};

Point centre(const Rect& r) {
  return {r.x + r.width / 2, r.y + r.height / 2};
}

class CurtainsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server.name().empty())
      GTEST_SKIP() << "no X display in this run";
    const char* shared = std::getenv("DISPLAY");
    if (shared && server.name() == shared)
      GTEST_SKIP() << "no private X server could be started";
    main->sync([&] { curtains = X11Curtains::create(main, server.name()); });
    ASSERT_TRUE(curtains);
    ASSERT_TRUE(probe.ok());
  }
  void TearDown() override {
    main->sync([&] { curtains.reset(); });
    main->stop();
  }
  void show(uint32_t keep) {
    main->sync([&] {
      curtains->show(keep, {[this] { ++showPhoneScreen; }, [this] { ++useHere; }});
    });
  }
  std::vector<X11Curtains::Placement> placements() {
    std::vector<X11Curtains::Placement> out;
    main->sync([&] { out = curtains->placements(); });
    return out;
  }
  size_t count() {
    size_t n = 0;
    main->sync([&] { n = curtains->count(); });
    return n;
  }

  PrivateXServer server{1280, 800};
  std::shared_ptr<AsioQueue> main = std::make_shared<AsioQueue>("main");
  std::shared_ptr<X11Curtains> curtains;
  Probe probe{server.name()};
  std::atomic<int> showPhoneScreen{0}, useHere{0};
};

TEST_F(CurtainsTest, CoversTheOutputWithTheLabelButtonsAndHintWhereTheLayoutSaysThem) {
  show(0xdeadbeef);  // no such display: the one output is covered
  ASSERT_EQ(count(), 1u);
  auto p = placements()[0];
  EXPECT_EQ(p.frame, (Rect{0, 0, 1280, 800}));
  EXPECT_NEAR(centre(p.label).y, 400 - 24, 0.5);
  EXPECT_NEAR(centre(p.label).x, 640, 0.5);
  EXPECT_NEAR(p.showPhoneScreen.y, p.label.maxY() + 16, 0.01);
  EXPECT_NEAR(p.useHere.x, p.showPhoneScreen.maxX() + 12, 0.01);
  EXPECT_NEAR((p.showPhoneScreen.x + p.useHere.maxX()) / 2, 640, 0.5);
  EXPECT_NEAR(p.hint.y, p.showPhoneScreen.maxY() + 10, 0.01);

  // The first button's edge (clear of its text) is the default blue once drawn.
  Point edge{p.showPhoneScreen.x + 4, centre(p.showPhoneScreen).y};
  ASSERT_TRUE(eventually([&] {
    Pixel px = probe.at(int(edge.x), int(edge.y));
    return px.b > 200 && px.r < 100;
  })) << "the curtain was never drawn";
  // Black everywhere but the texts and buttons.
  for (Point black : {Point{5, 5}, Point{1275, 795}, Point{640, 100}, Point{100, 400},
                      Point{640, p.label.y - 6}, Point{640, p.hint.maxY() + 6}})
    EXPECT_EQ(probe.at(int(black.x), int(black.y)), (Pixel{0, 0, 0})) << black.x << "," << black.y;
  // Light text: the label white at 40 %, the hint at 25 %, the button texts almost white.
  int label = probe.brightestIn(p.label);
  int hint = probe.brightestIn(p.hint);
  EXPECT_GT(label, 60);
  EXPECT_LT(label, 130);
  EXPECT_GT(hint, 30);
  EXPECT_LT(hint, label);
  EXPECT_GT(probe.brightestIn(p.useHere), 200);
  // The second button is a grey wash.
  Pixel grey = probe.at(int(p.useHere.x + 4), int(centre(p.useHere).y));
  EXPECT_GT(grey.r, 30);
  EXPECT_EQ(grey.r, grey.b);

  // Hovering lightens the button under the pointer.
  Pixel before = probe.at(int(edge.x), int(edge.y));
  probe.moveTo(centre(p.showPhoneScreen).x, centre(p.showPhoneScreen).y);
  EXPECT_TRUE(eventually([&] { return probe.at(int(edge.x), int(edge.y)).r > before.r + 10; }));
}

TEST_F(CurtainsTest, TheMouseAndReturnPressTheButtons) {
  show(0xdeadbeef);
  auto p = placements()[0];
  probe.click(centre(p.useHere).x, centre(p.useHere).y);
  ASSERT_TRUE(eventually([&] { return useHere == 1; }));
  EXPECT_EQ(showPhoneScreen, 0);
  // A press that ends off the button presses nothing.
  probe.moveTo(centre(p.showPhoneScreen).x, centre(p.showPhoneScreen).y);
  ASSERT_TRUE(eventually([&] { return probe.focusClass() == "tavlio-curtain"; }))
      << "the curtain under the pointer never took the keyboard";
  probe.key(XK_Return);
  ASSERT_TRUE(eventually([&] { return showPhoneScreen == 1; }));
  probe.click(centre(p.showPhoneScreen).x, centre(p.showPhoneScreen).y);
  ASSERT_TRUE(eventually([&] { return showPhoneScreen == 2; }));
  EXPECT_EQ(useHere, 1);
}

TEST_F(CurtainsTest, TheKeptDisplayHasNoneAndHideRemovesThem) {
  auto displays = RandrDisplays::open(server.name());
  ASSERT_TRUE(displays);
  show(displays->mainDisplayID());
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(probe.curtainWindows(), 0);
  show(0xdeadbeef);
  EXPECT_EQ(count(), 1u);
  show(0xdeadbeef);  // a second show replaces, never adds
  EXPECT_EQ(count(), 1u);
  EXPECT_TRUE(eventually([&] { return probe.curtainWindows() == 1; }));
  main->sync([&] { curtains->hide(); });
  EXPECT_EQ(count(), 0u);
  EXPECT_TRUE(eventually([&] { return probe.curtainWindows() == 0; }));
  main->sync([&] { curtains->hide(); });  // harmless
}

// Runs on the dummy-driver desktop (TAVLIO_DUMMY_DISPLAY), whose outputs can be added.
TEST(Curtains, ANewOutputGetsACurtainAndALostOneLosesIt) {
  const char* dummy = std::getenv("TAVLIO_DUMMY_DISPLAY");
  if (!dummy || !*dummy)
    GTEST_SKIP() << "no dummy desktop in this run";
  auto main = std::make_shared<AsioQueue>("main");
  std::shared_ptr<X11Curtains> curtains;
  main->sync([&] { curtains = X11Curtains::create(main, dummy); });
  ASSERT_TRUE(curtains);
  auto displays = RandrDisplays::open(dummy);
  ASSERT_TRUE(displays);
  const uint32_t kept = displays->mainDisplayID();
  const size_t others = displays->activeDisplays().size() - 1;
  auto count = [&] {
    size_t n = 0;
    main->sync([&] { n = curtains->count(); });
    return n;
  };
  main->sync([&] { curtains->show(kept, {}); });
  EXPECT_EQ(count(), others);
  auto shaped = displays->createVirtualDisplay({});
  ASSERT_TRUE(shaped) << "the dummy desktop offered no free output";
  ASSERT_TRUE(shaped->applySettings({true, {{390, 844, 60}}}));
  auto bounds = displays->bounds(shaped->displayID());
  ASSERT_TRUE(bounds);
  EXPECT_TRUE(eventually([&] {
    bool covered = false;
    main->sync([&] {
      for (auto& p : curtains->placements())
        covered = covered || p.frame == *bounds;
    });
    return covered && count() == others + 1;
  }));
  shaped.reset();
  EXPECT_TRUE(eventually([&] { return count() == others; }));
  main->sync([&] { curtains.reset(); });
  main->stop();
}

}  // namespace
}  // namespace tavlio
