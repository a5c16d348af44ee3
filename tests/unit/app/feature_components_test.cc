// The host's components built from a desktop environment: each one takes its services from the
// environment it is given, and one whose service the desktop lacks is left out and said so.
#include "app/feature_components.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/asio_queue.h"
#include "base/sim_scheduler.h"
#include "base/wall_clock.h"
#include "platform/sim/sim_desktop_environment.h"
#include "protocol/json_codec.h"
#include "services/app_actions/app_actions_service.h"
#include "services/apps/apps_service.h"
#include "services/camera/camera_viewing.h"
#include "services/clipboard/clipboard_sync.h"
#include "services/files/files_service.h"
#include "services/power/power_session.h"
#include "services/window_controls/window_controls_service.h"

namespace tavlio {
namespace {

struct Built {
  bool screen = false;
  int input = 0, files = 0, clipboard = 0, camera = 0, apps = 0;  // the components in the deps
  std::string log;
  int power = 1;  // the power component, which is always there
  int controls = 0, actions = 0;
};

Built build(SimDesktopEnvironment& desktop) {
  SimScheduler sched;
  auto main = sched.makeQueue("main");
  auto net = sched.makeQueue("kestrow.net");
  char* text = nullptr;
  size_t size = 0;
  std::FILE* log = open_memstream(&text, &size);
  Built built;
  int power = 0;
  {
    auto components =
        FeatureComponents::create({main, net}, desktop, desktop.defaults, desktop.platform,
                                  std::make_shared<FixedWallClock>(1.8e9), log);
    HostServerDeps deps;
    components->addTo(deps);
    built.screen = deps.screen != nullptr;
    for (auto& component : deps.components) {
      if (std::dynamic_pointer_cast<FilesService>(component))
        ++built.files;
      else if (std::dynamic_pointer_cast<ClipboardSync>(component))
        ++built.clipboard;
      else if (std::dynamic_pointer_cast<PowerSession>(component))
        ++power;
      else if (std::dynamic_pointer_cast<CameraViewing>(component))
        ++built.camera;
      else if (std::dynamic_pointer_cast<AppsService>(component))
        ++built.apps;
      else if (std::dynamic_pointer_cast<WindowControlsService>(component))
        ++built.controls;
      else if (std::dynamic_pointer_cast<AppActionsService>(component))
        ++built.actions;
      else
        ++built.input;
    }
    sched.runUntilIdle();
    components->stop();
  }
  sched.runUntilIdle();
  std::fclose(log);
  built.log.assign(text, size);
  built.power = power;
  std::free(text);
  return built;
}

TEST(FeatureComponents, TakesEveryServiceFromTheDesktopEnvironment) {
  SimDesktopEnvironment desktop;
  Built built = build(desktop);
  EXPECT_TRUE(built.screen);
  EXPECT_EQ(built.input, 1);
  EXPECT_EQ(built.files, 1);
  EXPECT_EQ(built.clipboard, 1);
  EXPECT_EQ(built.power, 1);
  EXPECT_EQ(built.camera, 1);
  EXPECT_EQ(built.apps, 1);
  EXPECT_EQ(built.controls, 1);
  EXPECT_EQ(built.actions, 1);
  EXPECT_EQ(built.log, "");
  // Window-control scans and menu reads each have a tree of their own, with their call timeouts.
  EXPECT_EQ(desktop.appsCallTimeouts, (std::vector<double>{0.25, 0.4}));
  // The windows deliver their app events on the main queue; the mover took the curtains.
  ASSERT_TRUE(desktop.windowsQueue);
  EXPECT_EQ(desktop.windowsQueue->label(), "main");
  EXPECT_NE(desktop.lastCurtains, nullptr);
  // The screen's and the camera's encoders run on queues of their own.
  ASSERT_EQ(desktop.encodeQueues.size(), 2u);
  EXPECT_EQ(desktop.encodeQueues[0]->label(), "kestrow.encode");
  EXPECT_EQ(desktop.encodeQueues[1]->label(), "kestrow.camera.encode");
}

TEST(FeatureComponents, LeavesOutWhatTheDesktopLacksAndSaysSo) {
  struct Case {
    const char* name;
    std::function<void(SimDesktopEnvironment&)> take;
    Built expected;  // log: a part of the log
    int controlsAndActions = 1;
  };
  const Case cases[] = {
      {"no input sink",
       [](auto& d) { d.sink = nullptr; },
       {true, 0, 1, 1, 1, 1, "no XTest input"},
       0},
      {"no display geometry",
       [](auto& d) { d.hasDisplayGeometry = false; },
       {true, 0, 1, 1, 1, 1, "no XTest input"},
       0},
      {"no accessible applications",
       [](auto& d) { d.apps = nullptr; },
       {true, 1, 1, 1, 1, 1, "no accessibility; window controls and menu actions are off"},
       0},
      {"no displays",
       [](auto& d) { d.displayList = nullptr; },
       {false, 0, 1, 1, 1, 0, "no X display answers"},
       0},
      {"no folders",
       [](auto& d) { d.folderTree = nullptr; },
       {true, 1, 0, 1, 1, 1, "no private folder for files can be made"}},
      {"stand-in folders",
       [](auto& d) { d.foldersNote = "using /tmp/x for this run"; },
       {true, 1, 1, 1, 1, 1, "tavlio: using /tmp/x for this run\n"}},
      {"no clipboard",
       [](auto& d) { d.pasteboardStore = nullptr; },
       {true, 1, 1, 0, 1, 1, "no X clipboard"}},
      // Without power status the power component still silences the sound.
      {"no power status",
       [](auto& d) { d.power = nullptr; },
       {true, 1, 1, 1, 1, 1, "no power status; the phone will not see battery or lid"}},
      {"no power control, no speaker, no helper",
       [](auto& d) {
         d.powerHolds = nullptr;
         d.speaker = nullptr;
         d.helper = nullptr;
         d.helperUnits = nullptr;
       },
       {true, 1, 1, 1, 1, 1, ""}},
      {"no camera",
       [](auto& d) { d.cameraDevice = nullptr; },
       {true, 1, 1, 1, 0, 1, "no camera support"}},
      {"no windows",
       [](auto& d) { d.windowList = nullptr; },
       {true, 1, 1, 1, 1, 0, "the windows cannot be reached"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimDesktopEnvironment desktop;
    c.take(desktop);
    Built built = build(desktop);
    EXPECT_EQ(built.screen, c.expected.screen);
    EXPECT_EQ(built.input, c.expected.input);
    EXPECT_EQ(built.files, c.expected.files);
    EXPECT_EQ(built.clipboard, c.expected.clipboard);
    EXPECT_EQ(built.power, 1);
    EXPECT_EQ(built.camera, c.expected.camera);
    EXPECT_EQ(built.apps, c.expected.apps);
    EXPECT_EQ(built.controls, c.controlsAndActions);
    EXPECT_EQ(built.actions, c.controlsAndActions);
    EXPECT_NE(built.log.find(c.expected.log), std::string::npos) << built.log;
  }
}

// The power side as the host builds it: the stored stay-available setting is applied at once,
// a change is stored and applied, and lid-closed mode follows the switch.
TEST(FeatureComponents, PowerFollowsTheSettings) {
  SimScheduler sched;
  auto main = sched.makeQueue("main");
  auto net = sched.makeQueue("kestrow.net");
  SimDesktopEnvironment desktop;
  desktop.power->onPower = false;
  desktop.defaults->setString("stayAvailable", "always");
  desktop.helperUnits->state = HelperRegistration::ready;
  std::FILE* log = std::fopen("/dev/null", "w");
  auto components =
      FeatureComponents::create({main, net, main, main}, desktop, desktop.defaults,
                                desktop.platform, std::make_shared<FixedWallClock>(1.8e9), log);
  EXPECT_EQ(desktop.powerHolds->held.size(), 1u);  // always, on battery
  EXPECT_EQ(components->stayAvailable(std::nullopt), "always");
  EXPECT_EQ(components->stayAvailable("onPower"), "onPower");
  EXPECT_EQ(desktop.defaults->getString("stayAvailable"), "onPower");
  EXPECT_TRUE(desktop.powerHolds->held.empty());  // on battery
  desktop.power->onPower = true;  // on mains the mode holds sleep off with no session
  components->setLidMode(true);
  sched.runUntilIdle();
  EXPECT_EQ(desktop.defaults->getBool("lidMode.v2"), true);
  EXPECT_TRUE(desktop.helper->sleepDisabled);
  EXPECT_EQ(components->lidSummary(),
            "On power: close the lid any time and connect whenever you like.");
  components->terminatePower();
  EXPECT_FALSE(desktop.helper->sleepDisabled);
  components->stop();
  std::fclose(log);
}

// A main queue that can be stuck: while blocked, posted work waits, as on a busy main thread.
class StuckableQueue : public SerialQueue {
 public:
  explicit StuckableQueue(std::shared_ptr<SimQueue> q) : q_(std::move(q)) {}
  void async(std::function<void()> fn) override {
    if (!blocked)
      q_->async(std::move(fn));
  }
  WorkHandle after(double s, std::function<void()> fn) override { return q_->after(s, fn); }
  void sync(std::function<void()> fn) override { q_->sync(fn); }
  bool isCurrent() const override { return q_->isCurrent(); }
  double now() const override { return q_->now(); }
  const std::string& label() const override { return q_->label(); }
  bool blocked = false;

 private:
  std::shared_ptr<SimQueue> q_;
};

// The hang watch the host starts restarts through the desktop's relauncher when the main queue
// stops answering, and is not started under a debugger; the user's restart goes through the
// same relauncher.
TEST(FeatureComponents, HangWatchRestartsThroughTheDesktop) {
  for (bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "under a debugger" : "no debugger");
    SimScheduler sched;
    auto main = std::make_shared<StuckableQueue>(sched.makeQueue("main"));
    auto net = sched.makeQueue("kestrow.net");
    auto watch = sched.makeQueue("kestrow.hangwatch");
    SimDesktopEnvironment desktop;
    desktop.debugger->traced = traced;
    std::FILE* log = std::fopen("/dev/null", "w");
    auto components =
        FeatureComponents::create({main, net, main, watch}, desktop, desktop.defaults,
                                  desktop.platform, std::make_shared<FixedWallClock>(1.8e9), log);
    components->startHangWatch();
    sched.advance(120);  // an answering main queue
    EXPECT_TRUE(desktop.relaunches->hangRelaunches.empty());
    main->blocked = true;
    sched.advance(40);
    EXPECT_EQ(desktop.relaunches->hangRelaunches.size(), traced ? 0u : 1u);
    components->relaunchAfterExit();
    EXPECT_EQ(desktop.relaunches->exitRelaunches, 1);
    components.reset();
    std::fclose(log);
  }
}

TEST(FeatureComponents, CameraViewingIsRefusedWhereThisUserMayNotOpenTheCamera) {
  SimScheduler sched;
  SimDesktopEnvironment desktop;
  auto components = FeatureComponents::create(
      {sched.makeQueue("main"), sched.makeQueue("kestrow.net")}, desktop, desktop.defaults,
      desktop.platform, std::make_shared<FixedWallClock>(1.8e9), stderr);
  EXPECT_EQ(components->cameraAccessRefusal(), "");
  desktop.cameraDevice->accessAnswer = CameraAccess::denied;
  EXPECT_EQ(components->cameraAccessRefusal(), desktop.cameraDevice->deniedNote);
  components->stop();
}

// Records the camera's statuses; any thread.
class StatusOutput : public SessionOutput {
 public:
  void send(MessageType type, Bytes payload) override {
    if (type != MessageType::cameraStatus)
      return;
    std::lock_guard guard(lock_);
    if (auto status = decodeRecord<CameraStatus>(payload))
      states_.push_back(status->state);
  }
  bool shouldSkipScreenFrame() const override { return false; }
  bool shouldSkipCameraFrame() const override { return false; }
  std::vector<CameraState> states() {
    std::lock_guard guard(lock_);
    return states_;
  }

 private:
  std::mutex lock_;
  std::vector<CameraState> states_;
};

// Waits (as a safety net, 20 s at most) until `done` holds.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(FeatureComponents, TheCameraViewerGetsANotificationWhoseStopButtonEndsTheViewing) {
  SimDesktopEnvironment desktop;
  desktop.defaults->setBool("allowCameraViewing", true);
  auto main = std::make_shared<AsioQueue>("main");
  auto net = std::make_shared<AsioQueue>("kestrow.net");
  char* text = nullptr;
  size_t size = 0;
  std::FILE* log = open_memstream(&text, &size);
  {
    auto components =
        FeatureComponents::create({main, net}, desktop, desktop.defaults, desktop.platform,
                                  std::make_shared<FixedWallClock>(1.8e9), log);
    auto camera = components->camera();
    ASSERT_TRUE(camera);
    auto output = std::make_shared<StatusOutput>();
    RouteTable routes;
    camera->attach(output);
    camera->registerRoutes(routes);
    // The application model hears who watches, as the notification does.
    std::mutex viewersLock;
    std::vector<std::optional<std::string>> viewers;
    components->setCameraViewerListener([&](std::optional<std::string> viewer) {
      std::lock_guard lock(viewersLock);
      viewers.push_back(std::move(viewer));
    });
    auto viewersHeard = [&] {
      std::lock_guard lock(viewersLock);
      return viewers;
    };
    net->sync([&] {
      camera->sessionStarted(false);
      routes.dispatch(MessageType::cameraStart, {});
    });
    ASSERT_TRUE(eventually([&] { return desktop.platform->notifications().size() == 1; }));
    ASSERT_TRUE(eventually([&] { return viewersHeard().size() == 1; }));
    EXPECT_EQ(viewersHeard()[0], std::optional<std::string>("A device"));
    const auto shown = desktop.platform->notifications()[0];
    // Without a server there is no device name: the phone is "A device".
    EXPECT_EQ(shown.title, "A device is viewing this computer's camera");
    EXPECT_EQ(shown.action, "Stop");
    EXPECT_EQ(shown.identifier.rfind("kestrow.camera.", 0), 0u) << shown.identifier;

    // The person at the computer presses Stop: the phone is told, the notification withdrawn.
    EXPECT_TRUE(desktop.platform->pressAction(shown.identifier));
    ASSERT_TRUE(eventually([&] { return !desktop.platform->withdrawn().empty(); }));
    EXPECT_EQ(desktop.platform->withdrawn(), std::vector<std::string>{shown.identifier});
    EXPECT_EQ(output->states(), (std::vector<CameraState>{CameraState::starting, CameraState::live,
                                                          CameraState::failed}));
    ASSERT_TRUE(eventually([&] { return viewersHeard().size() == 2; }));
    EXPECT_EQ(viewersHeard()[1], std::nullopt);
    net->sync([&] { camera->sessionEnded(); });
    components->stop();
  }
  main->stop();
  net->stop();
  std::fclose(log);
  std::string logged(text, size);
  std::free(text);
  EXPECT_NE(logged.find("A device is viewing this computer's camera"), std::string::npos) << logged;
  EXPECT_NE(logged.find("A device stopped viewing the camera"), std::string::npos) << logged;
}

}  // namespace
}  // namespace tavlio
