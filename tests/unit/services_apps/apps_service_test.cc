// The apps component: its routes, activation followed by the delayed gather, bringing windows
// here, the window gestures on the shaped display, and the app watch with its debounce times.
#include "services/apps/apps_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sim_scheduler.h"
#include "platform/sim/screen/sim_displays.h"
#include "platform/sim/screen/sim_image_encoder.h"
#include "platform/sim/windows/sim_windows.h"
#include "protocol/json_codec.h"

namespace tavlio {
namespace {

// The phone's display lies directly right of the 1920-wide main one, so in these tests a frame x
// of 1920 or more means the window is on the phone.
constexpr uint32_t kPhone = 100;

// Keeps each message in sending order, so tests can count and decode what the service sent; both
// skip answers are fixed to false.
class RecordingOutput : public SessionOutput {
 public:
  void send(MessageType type, Bytes payload) override {
    sent.push_back({type, std::move(payload)});
  }
  bool shouldSkipScreenFrame() const override { return false; }
  bool shouldSkipCameraFrame() const override { return false; }
  std::vector<std::pair<MessageType, Bytes>> sent;
};

struct AppsServiceTest : ::testing::Test {
  AppsServiceTest() {
    displays->setDisplays({{1, Rect{0, 0, 1920, 1080}, 1920}, {kPhone, {1920, 0, 390, 844}, 390}});
    mover = std::make_shared<WindowMover>(WindowMoverDeps{windows, displays, nullptr, nullptr});
    AppsServiceDeps deps;
    deps.mainQueue = main;
    deps.windows = windows;
    deps.images = std::make_shared<SimImageEncoder>();
    deps.mover = mover;
    // The service gets the shaped display through this call, so a test can set or reset the member
    // midway and later requests see the new value.
    deps.shapedDisplay = [this] { return shaped; };
    apps = AppsService::create(deps);
    apps->attach(output);
    apps->registerRoutes(routes);
    // The scheduler's clock starts at 1000 s, so the time is logged in tenths of a second since
    // then: 1000.3 gives 3. Rounding hides the floating-point error of the added delays.
    apps->refreshActions = [this](int32_t pid, std::string name) {
      refreshes.push_back(std::to_string(pid) + " " + name + " at " +
                          std::to_string(int(std::lround((sched.now() - 1000) * 10))));
    };
    apps->watchStopped = [this] { ++stops; };
  }
  // Takes the gesture through its encoded form and the route table, then runs the queued work
  // without moving the clock, so the effect can be checked on return.
  void input(InputEvent event) {
    routes.dispatch(MessageType::input, encodeRecord(event));
    sched.runUntilIdle();
  }
  int appLists() {
    int n = 0;
    for (auto& [type, payload] : output->sent)
      n += type == MessageType::appList;
    return n;
  }

  SimScheduler sched;
  std::shared_ptr<SimQueue> main = sched.makeQueue("main");
  std::shared_ptr<SimWindows> windows = std::make_shared<SimWindows>();
  std::shared_ptr<SimDisplays> displays = std::make_shared<SimDisplays>();
  std::shared_ptr<WindowMover> mover;
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
  std::shared_ptr<AppsService> apps;
  RouteTable routes;
  std::optional<uint32_t> shaped = kPhone;
  std::vector<std::string> refreshes;  // "pid name at tenths-of-a-second"
  int stops = 0;
};

TEST_F(AppsServiceTest, ServesTheAppTypesAndTheWindowCasesOnly) {
  EXPECT_TRUE(routes.serves(MessageType::requestApps));
  EXPECT_TRUE(routes.serves(MessageType::activateApp));
  EXPECT_TRUE(routes.serves(MessageType::bringWindowsHere));
  EXPECT_FALSE(routes.serves(MessageType::performAppAction));
  // Input events are routed by their own type within the one input message, so serving the window
  // gestures must not claim ButtonEvent or ProbeEvent as well.
  EXPECT_TRUE(routes.servesInput<WindowGrab>());
  EXPECT_TRUE(routes.servesInput<WindowArrange>());
  EXPECT_FALSE(routes.servesInput<ProbeEvent>());
  EXPECT_FALSE(routes.servesInput<ButtonEvent>());
}

TEST_F(AppsServiceTest, RequestAppsSendsTheListOnTheMainQueue) {
  windows->addWindow(20, {0, 0, 10, 10}, {"", "", "Term", "term"});
  routes.dispatch(MessageType::requestApps, {});
  EXPECT_EQ(appLists(), 0) << "handed to the main queue";
  sched.runUntilIdle();
  ASSERT_EQ(output->sent.size(), 1u);
  auto list = decodeRecord<AppList>(output->sent[0].second);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "Term");
  EXPECT_EQ((*list)[0].bundleID, "pid.20");
}

TEST_F(AppsServiceTest, ActivationRaisesTheAppAndGathersOnlyItsWindows035sLater) {
  WindowID a = windows->addWindow(20, {0, 0, 300, 300});
  WindowID b = windows->addWindow(21, {0, 0, 300, 300});
  windows->window(a)->minimized = true;
  routes.dispatch(MessageType::activateApp, encodeRecord(AppActivation{20}));
  sched.runUntilIdle();
  EXPECT_EQ(windows->active, a);
  EXPECT_FALSE(windows->window(a)->minimized);
  // The raise has already happened; the gather is due 0.35 s after it, so 0.34 s is just too early
  // and 0.36 s is past it. The 300 x 300 window fits the phone and keeps its size, and the one
  // saved entry shows that the other app's window was left alone.
  sched.advance(0.34);
  EXPECT_EQ(windows->window(a)->frame.x, 0);
  sched.advance(0.02);
  EXPECT_EQ(windows->window(a)->frame, (Rect{1920, 25, 300, 300}));
  EXPECT_EQ(windows->window(b)->frame.x, 0);
  EXPECT_EQ(mover->saved().size(), 1u);
  // Without a shaped display, and for a process that is gone, nothing is gathered.
  shaped.reset();
  apps->activateApp(21);
  apps->activateApp(999);
  sched.advance(1);
  EXPECT_EQ(windows->window(b)->frame.x, 0);
}

TEST_F(AppsServiceTest, BringWindowsHereGathersAllAppsOnlyWithAShapedDisplay) {
  WindowID a = windows->addWindow(20, {0, 0, 300, 300});
  WindowID b = windows->addWindow(21, {0, 0, 300, 300});
  shaped.reset();
  routes.dispatch(MessageType::bringWindowsHere, {});
  sched.runUntilIdle();
  EXPECT_TRUE(windows->calls.empty());
  shaped = kPhone;
  routes.dispatch(MessageType::bringWindowsHere, {});
  sched.runUntilIdle();
  EXPECT_EQ(windows->window(a)->frame.x, 1920);
  // Gathered windows are staggered: the second lands 22 to the right of the first, at 1920 + 22 =
  // 1942.
  EXPECT_EQ(windows->window(b)->frame.x, 1942);
}

TEST_F(AppsServiceTest, WindowGesturesWorkOnTheShapedDisplayInArrivalOrder) {
  WindowID w = windows->addWindow(20, {2000, 100, 200, 200});
  // Fractions of the shaped display: (0.5, 0.2) is (2115, 168.8).
  input(WindowGrab{0.5, 0.2});
  ASSERT_TRUE(mover->grab());
  EXPECT_EQ(mover->grab()->window, w);
  // Moves are fractions of the shaped display too: 0.1 * 390 = 39, so x goes from 2000 to 2039.
  // The release to the left then gives the window half the width, 390 / 2 = 195, and ends the
  // grab.
  input(WindowMove{0.1, 0, 1});
  EXPECT_EQ(windows->window(w)->frame.x, 2039);
  input(WindowRelease{"left"});
  EXPECT_EQ(windows->window(w)->frame, (Rect{1920, 25, 195, 819}));
  EXPECT_FALSE(mover->grab());
  // Arranging acts on the active window and needs no grab, so the window has to be made active
  // first.
  windows->active = w;
  input(WindowArrange{"full"});
  EXPECT_EQ(windows->window(w)->frame, (Rect{1920, 25, 390, 819}));
  // Without a shaped display, grabs and arranging do nothing.
  shaped.reset();
  windows->calls.clear();
  input(WindowGrab{0.5, 0.2});
  input(WindowArrange{"left"});
  EXPECT_FALSE(mover->grab());
  EXPECT_TRUE(windows->calls.empty());
}

TEST_F(AppsServiceTest, TheWatchPushesTheListAndRefreshesActionsWithItsDebounceTimes) {
  WindowID w = windows->addWindow(20, {0, 0, 10, 10}, {"", "", "Term", "term"});
  windows->active = w;
  apps->sessionStarted(false);
  sched.runUntilIdle();
  EXPECT_TRUE(apps->isWatching());
  sched.advance(0.3);
  EXPECT_EQ(refreshes, (std::vector<std::string>{"20 Term at 3"}));
  // A burst of changes: one list 0.4 s after the last, one refresh 0.3 s after the last.
  windows->emit({AppEventKind::launched, 21});
  // In seconds from the start, the changes come at 0.3 and 0.5. The second restarts both delays,
  // so the refresh runs at 0.8 and the list goes out at 0.9, between the checks at 0.89 and 0.91.
  sched.advance(0.2);
  windows->emit({AppEventKind::activated, 20});
  sched.advance(0.39);
  EXPECT_EQ(appLists(), 0);
  sched.advance(0.02);
  EXPECT_EQ(appLists(), 1);
  EXPECT_EQ(refreshes.size(), 2u);
  EXPECT_EQ(refreshes.back(), "20 Term at 8");
  // A phone click: the refresh comes 1.2 s later, and a later click moves it on.
  apps->noteUserClick();
  EXPECT_EQ(apps->lastPhoneClickAt(), sched.now());
  sched.advance(1.0);
  // The first click came at 0.91 and would refresh at 2.11; this one at 1.91 moves that to 3.11,
  // which is logged as 31.
  apps->noteUserClick();
  sched.advance(1.1);
  EXPECT_EQ(refreshes.size(), 2u);
  sched.advance(0.2);
  EXPECT_EQ(refreshes.back(), "20 Term at 31");
  // A resumed session keeps the one watch.
  apps->sessionStarted(true);
  sched.runUntilIdle();
  EXPECT_EQ(windows->liveWatches(), 1u);
  // The end: pending work is dropped, the watch ends, the hook is told.
  windows->emit({AppEventKind::terminated, 21});
  apps->noteUserClick();
  apps->sessionEnded();
  sched.runUntilIdle();
  // Five seconds is longer than the delays of 0.3, 0.4 and 1.2 s, so pending work that survived
  // the end of the session would show up here.
  sched.advance(5);
  EXPECT_FALSE(apps->isWatching());
  EXPECT_EQ(windows->liveWatches(), 0u);
  EXPECT_EQ(appLists(), 1);
  EXPECT_EQ(refreshes.size(), 3u);
  EXPECT_EQ(stops, 1);
  // Outside a session nothing is pushed, but requestApps is still answered.
  windows->emit({AppEventKind::launched, 22});
  apps->noteUserClick();
  sched.advance(5);
  EXPECT_EQ(refreshes.size(), 3u);
  // Called directly, this sends the list before it returns, so the count rises without running the
  // scheduler.
  apps->sendAppList();
  EXPECT_EQ(appLists(), 2);
}

}  // namespace
}  // namespace tavlio
