// Window controls and menu actions of a real GTK application through the worker-queue tree
// (AtspiApps over its own accessibility-bus connection): the header bar's minimize and close
// buttons and the tabs' close buttons are found and pressing them acts in the application; the
// menu items with shortcuts the phone can type are listed and pressing one runs its command.
// Skipped without DISPLAY or without the GTK bindings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/linux/atspi/atspi_apps.h"
#include "services/app_actions/menu_actions.h"
#include "services/window_controls/window_control_scan.h"

namespace tavlio {
namespace {

using Clock = std::chrono::steady_clock;

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls `done` until it holds or the start timeout passes.
template <typename F>
bool eventually(F done) {
  for (auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
       Clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    if (done())
      return true;
  }
  return done();
}

bool logHas(const std::string& path, const std::string& line) {
  return eventually([&] { return readAll(path).find(line + "\n") != std::string::npos; });
}

class AtspiControls : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
      GTEST_SKIP() << "no X display (DISPLAY unset)";
    if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/dbus-daemon", X_OK) != 0)
      GTEST_SKIP() << "python3 or dbus-daemon missing";
    env = {"GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=0"};
    bus = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session",
                                                           "--nofork", "--print-address=1"},
                                  env);
    std::string address = bus->readLine();
    ASSERT_FALSE(address.empty()) << "private session bus did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    ASSERT_TRUE(run({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                     "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                     "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true"},
                    env));
    char folder[] = "/tmp/tavlio-controls-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir = folder;
    log = dir + "/commands";
    app = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/python3", TAVLIO_CONTROLS_APP, log}, env);
    if (app->readLine() != "ready")
      GTEST_SKIP() << "the GTK test application could not start (GTK bindings missing?)";
    ASSERT_TRUE(eventually([&] { return apps.frontmostProcess() == app->pid(); }))
        << "the application's window never became the active one";
  }
  void TearDown() override {
    app.reset();
    bus.reset();
    if (!dir.empty()) {
      std::remove(log.c_str());
      rmdir(dir.c_str());
    }
  }

  std::vector<std::string> env;
  std::unique_ptr<Child> bus, app;
  std::string dir, log;
  AtspiApps apps{0.4, 1};
};

TEST_F(AtspiControls, TheMenuCommandsWithShortcutsArePublishedAndPressed) {
  auto bar = apps.menuBar(app->pid());
  ASSERT_NE(bar, nullptr);
  auto actions = selectMenuActions(readMenuActions(*bar, PhoneCommandKey::control));
  std::vector<std::string> shown;
  for (auto& a : actions)
    shown.push_back(a.menu + "/" + a.title + "/" + a.shortcut);
  // Quit and Undo are skipped titles, Overview needs Super, Plain has no shortcut.
  EXPECT_EQ(shown, (std::vector<std::string>{"File/Save/⌘S", "File/Export…/⇧⌘E", "Edit/Find/⌘F",
                                             "View/Reload/F5"}));
  EXPECT_EQ(apps.applicationName(app->pid()).value_or(""), "controls_app.py");
  ASSERT_EQ(actions.size(), 4u);
  EXPECT_TRUE(actions[1].element->press());
  EXPECT_TRUE(logHas(log, "export"));
  EXPECT_TRUE(actions[0].element->press());
  EXPECT_TRUE(logHas(log, "save"));
}

TEST_F(AtspiControls, TheWindowsControlsAreFoundAndPressed) {
  auto window = apps.focusedWindow(app->pid());
  ASSERT_NE(window, nullptr);
  Rect display{0, 0, 4000, 4000};
  ControlScan scan;
  // The tabs' buttons reach the tree once the notebook has laid them out.
  ASSERT_TRUE(eventually([&] {
    scan = scanWindowControls(apps, *window, display);
    return scan.controls.size() >= 4;
  }));
  std::vector<std::string> kinds;
  for (auto& c : scan.controls)
    kinds.push_back(c.kind);
  ASSERT_EQ(kinds, (std::vector<std::string>{"close", "minimize", "closeTab", "closeTab"}));
  // The close button sits right of the minimize button, both in the title bar.
  EXPECT_GT(scan.controls[0].x, scan.controls[1].x);
  EXPECT_LT(scan.controls[0].y, scan.controls[2].y);

  EXPECT_TRUE(scan.elements[3]->press());
  EXPECT_TRUE(logHas(log, "closed tab 2"));
  EXPECT_TRUE(
      eventually([&] { return scanWindowControls(apps, *window, display).controls.size() == 3; }));
  EXPECT_TRUE(scan.elements[0]->press());
  EXPECT_TRUE(logHas(log, "closed window"));
  EXPECT_TRUE(app->waitForExit(kStartTimeoutMs));
}

}  // namespace
}  // namespace tavlio
