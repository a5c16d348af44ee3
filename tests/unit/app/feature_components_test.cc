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
#include "services/camera/camera_viewing.h"
#include "services/clipboard/clipboard_sync.h"
#include "services/files/files_service.h"

namespace tavlio {
namespace {

struct Built {
  bool screen = false;
  int input = 0, files = 0, clipboard = 0, camera = 0;  // the components put into the deps
  std::string log;
};

Built build(SimDesktopEnvironment& desktop) {
  SimScheduler sched;
  auto main = sched.makeQueue("main");
  auto net = sched.makeQueue("kestrow.net");
  char* text = nullptr;
  size_t size = 0;
  std::FILE* log = open_memstream(&text, &size);
  Built built;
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
      else if (std::dynamic_pointer_cast<CameraViewing>(component))
        ++built.camera;
      else
        ++built.input;
    }
    sched.runUntilIdle();
    components->stop();
  }
  sched.runUntilIdle();
  std::fclose(log);
  built.log.assign(text, size);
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
  EXPECT_EQ(built.camera, 1);
  EXPECT_EQ(built.log, "");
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
  };
  const Case cases[] = {
      {"no input sink", [](auto& d) { d.sink = nullptr; }, {true, 0, 1, 1, 1, "no XTest input"}},
      {"no display geometry",
       [](auto& d) { d.hasDisplayGeometry = false; },
       {true, 0, 1, 1, 1, "no XTest input"}},
      {"no displays",
       [](auto& d) { d.displayList = nullptr; },
       {false, 0, 1, 1, 1, "no X display answers"}},
      {"no folders",
       [](auto& d) { d.folderTree = nullptr; },
       {true, 1, 0, 1, 1, "no private folder for files can be made"}},
      {"stand-in folders",
       [](auto& d) { d.foldersNote = "using /tmp/x for this run"; },
       {true, 1, 1, 1, 1, "tavlio: using /tmp/x for this run\n"}},
      {"no clipboard",
       [](auto& d) { d.pasteboardStore = nullptr; },
       {true, 1, 1, 0, 1, "no X clipboard"}},
      {"no camera",
       [](auto& d) { d.cameraDevice = nullptr; },
       {true, 1, 1, 1, 0, "no camera support"}},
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
    EXPECT_EQ(built.camera, c.expected.camera);
    EXPECT_NE(built.log.find(c.expected.log), std::string::npos) << built.log;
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
    net->sync([&] {
      camera->sessionStarted(false);
      routes.dispatch(MessageType::cameraStart, {});
    });
    ASSERT_TRUE(eventually([&] { return desktop.platform->notifications().size() == 1; }));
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
