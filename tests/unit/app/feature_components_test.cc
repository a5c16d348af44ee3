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
#include "services/app_actions/app_actions_service.h"
#include "services/clipboard/clipboard_sync.h"
#include "services/files/files_service.h"
#include "services/window_controls/window_controls_service.h"

namespace tavlio {
namespace {

struct Built {
  bool screen = false;
  int input = 0, files = 0, clipboard = 0;  // the components put into the server's deps
  std::string log;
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
  EXPECT_EQ(built.controls, 1);
  EXPECT_EQ(built.actions, 1);
  EXPECT_EQ(built.log, "");
  // Window-control scans and menu reads each have a tree of their own, with their call timeouts.
  EXPECT_EQ(desktop.appsCallTimeouts, (std::vector<double>{0.25, 0.4}));
  // The encoders run on the components' own encode queue.
  ASSERT_TRUE(desktop.encodeQueue);
  EXPECT_EQ(desktop.encodeQueue->label(), "kestrow.encode");
}

TEST(FeatureComponents, LeavesOutWhatTheDesktopLacksAndSaysSo) {
  struct Case {
    const char* name;
    std::function<void(SimDesktopEnvironment&)> take;
    Built expected;  // log: a part of the log
    int controlsAndActions = 1;
  };
  const Case cases[] = {
      {"no input sink", [](auto& d) { d.sink = nullptr; }, {true, 0, 1, 1, "no XTest input"}, 0},
      {"no display geometry",
       [](auto& d) { d.hasDisplayGeometry = false; },
       {true, 0, 1, 1, "no XTest input"},
       0},
      {"no accessible applications",
       [](auto& d) { d.apps = nullptr; },
       {true, 1, 1, 1, "no accessibility; window controls and menu actions are off"},
       0},
      {"no displays",
       [](auto& d) { d.displayList = nullptr; },
       {false, 0, 1, 1, "no X display answers"},
       0},
      {"no folders",
       [](auto& d) { d.folderTree = nullptr; },
       {true, 1, 0, 1, "no private folder for files can be made"}},
      {"stand-in folders",
       [](auto& d) { d.foldersNote = "using /tmp/x for this run"; },
       {true, 1, 1, 1, "tavlio: using /tmp/x for this run\n"}},
      {"no clipboard",
       [](auto& d) { d.pasteboardStore = nullptr; },
       {true, 1, 1, 0, "no X clipboard"}},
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
    EXPECT_EQ(built.controls, c.controlsAndActions);
    EXPECT_EQ(built.actions, c.controlsAndActions);
    EXPECT_NE(built.log.find(c.expected.log), std::string::npos) << built.log;
  }
}

}  // namespace
}  // namespace tavlio
