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
#include "services/apps/apps_service.h"
#include "services/clipboard/clipboard_sync.h"
#include "services/files/files_service.h"

namespace tavlio {
namespace {

struct Built {
  bool screen = false;
  int input = 0, files = 0, clipboard = 0, apps = 0;  // the components in the server's deps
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
      else if (std::dynamic_pointer_cast<AppsService>(component))
        ++built.apps;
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
  EXPECT_EQ(built.apps, 1);
  EXPECT_EQ(built.log, "");
  // The windows deliver their app events on the main queue; the mover took the curtains.
  ASSERT_TRUE(desktop.windowsQueue);
  EXPECT_EQ(desktop.windowsQueue->label(), "main");
  EXPECT_NE(desktop.lastCurtains, nullptr);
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
      {"no input sink", [](auto& d) { d.sink = nullptr; }, {true, 0, 1, 1, 1, "no XTest input"}},
      {"no display geometry",
       [](auto& d) { d.hasDisplayGeometry = false; },
       {true, 0, 1, 1, 1, "no XTest input"}},
      {"no displays",
       [](auto& d) { d.displayList = nullptr; },
       {false, 0, 1, 1, 0, "no X display answers"}},
      {"no folders",
       [](auto& d) { d.folderTree = nullptr; },
       {true, 1, 0, 1, 1, "no private folder for files can be made"}},
      {"stand-in folders",
       [](auto& d) { d.foldersNote = "using /tmp/x for this run"; },
       {true, 1, 1, 1, 1, "tavlio: using /tmp/x for this run\n"}},
      {"no clipboard",
       [](auto& d) { d.pasteboardStore = nullptr; },
       {true, 1, 1, 0, 1, "no X clipboard"}},
      {"no windows",
       [](auto& d) { d.windowList = nullptr; },
       {true, 1, 1, 1, 0, "the windows cannot be reached"}},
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
    EXPECT_EQ(built.apps, c.expected.apps);
    EXPECT_NE(built.log.find(c.expected.log), std::string::npos) << built.log;
  }
}

}  // namespace
}  // namespace tavlio
