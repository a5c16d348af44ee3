// The host's components built from a desktop environment: each one takes its services from the
// environment it is given, and one whose service the desktop lacks is left out and said so.
#include "app/feature_components.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "base/sim_scheduler.h"
#include "base/wall_clock.h"
#include "platform/sim/sim_desktop_environment.h"
#include "services/clipboard/clipboard_sync.h"
#include "services/files/files_service.h"
#include "services/power/power_session.h"

namespace tavlio {
namespace {

struct Built {
  bool screen = false;
  int input = 0, files = 0, clipboard = 0;  // the components put into the server's deps
  std::string log;
  int power = 1;  // the power component, which is always there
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
  EXPECT_EQ(built.log, "");
  // The encoders run on the components' own encode queue.
  ASSERT_TRUE(desktop.encodeQueue);
  EXPECT_EQ(desktop.encodeQueue->label(), "kestrow.encode");
}

TEST(FeatureComponents, LeavesOutWhatTheDesktopLacksAndSaysSo) {
  struct Case {
    const char* name;
    std::function<void(SimDesktopEnvironment&)> take;
    Built expected;  // log: a part of the log
  };
  const Case cases[] = {
      {"no input sink", [](auto& d) { d.sink = nullptr; }, {true, 0, 1, 1, "no XTest input"}},
      {"no display geometry",
       [](auto& d) { d.hasDisplayGeometry = false; },
       {true, 0, 1, 1, "no XTest input"}},
      {"no displays",
       [](auto& d) { d.displayList = nullptr; },
       {false, 0, 1, 1, "no X display answers"}},
      {"no folders",
       [](auto& d) { d.folderTree = nullptr; },
       {true, 1, 0, 1, "no private folder for files can be made"}},
      {"stand-in folders",
       [](auto& d) { d.foldersNote = "using /tmp/x for this run"; },
       {true, 1, 1, 1, "tavlio: using /tmp/x for this run\n"}},
      {"no clipboard",
       [](auto& d) { d.pasteboardStore = nullptr; },
       {true, 1, 1, 0, "no X clipboard"}},
      // Without power status the power component still silences the sound.
      {"no power status",
       [](auto& d) { d.power = nullptr; },
       {true, 1, 1, 1, "no power status; the phone will not see battery or lid"}},
      {"no power control, no speaker, no helper",
       [](auto& d) {
         d.powerHolds = nullptr;
         d.speaker = nullptr;
         d.helper = nullptr;
         d.helperUnits = nullptr;
       },
       {true, 1, 1, 1, ""}},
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

}  // namespace
}  // namespace tavlio
