// The AT-SPI realisation against a real accessible application: a private session bus (whose
// accessibility bus is started on demand, with settings kept in memory), a small GTK window
// under the test run's X server. Skipped without DISPLAY or without the GTK bindings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/linux/atspi/atspi_accessibility.h"
#include "screen/input/probe.h"
#include "screen/input/text_focus.h"

namespace tavlio {
namespace {

TEST(Atspi, ReadsFocusRolesAndHitsOfARealApplication) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display)
    GTEST_SKIP() << "no X display (DISPLAY unset)";
  if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/dbus-daemon", X_OK) != 0)
    GTEST_SKIP() << "python3 or dbus-daemon missing";
  std::vector<std::string> env = {"GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=0"};
  Child bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, env);
  std::string address = bus.readLine();
  ASSERT_FALSE(address.empty()) << "private session bus did not start";
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);

  AtspiAccessibility ax;
  EXPECT_FALSE(ax.isTrusted());  // accessibility is off until the session switches it on
  ASSERT_TRUE(run({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                   "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                   "string:IsEnabled", "variant:boolean:true"},
                  env));
  ASSERT_TRUE(ax.isTrusted());

  Child app({"/usr/bin/python3", TAVLIO_ATSPI_APP}, env);
  if (app.readLine() != "ready")
    GTEST_SKIP() << "the GTK test application could not start (GTK bindings missing?)";

  // "ready" is printed once the window is shown; the focus reaches the accessibility tree a
  // little later on a busy machine.
  auto focused = ax.focusedElement();
  for (auto deadline =
           std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
       !(focused && isTextRole(focused->role())) && std::chrono::steady_clock::now() < deadline;
       focused = ax.focusedElement()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(focused, nullptr);
  EXPECT_TRUE(isTextRole(focused->role()));
  EXPECT_TRUE(focused->isValueSettable());
  ASSERT_TRUE(focused->position().has_value());
  EXPECT_EQ(*focused->position(), (Point{0, 0}));
  ASSERT_TRUE(focused->size().has_value());
  EXPECT_EQ(focused->size()->width, 400);
  auto window = focused->window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), ElementRole::window);
  EXPECT_EQ(ax.frontmostProcess(), app.pid());

  TextFocus focus = readFocusedElement(ax, Rect{0, 0, 800, 600});
  EXPECT_TRUE(focus.isEditing);
  EXPECT_DOUBLE_EQ(focus.width, 0.5);

  // The slider sits under the entry; the entry itself is a place to scroll.
  bool sawSlider = false;
  for (double y = 40; y < 120 && !sawSlider; y += 5) {
    auto e = ax.elementAt({150, y});
    sawSlider = e && e->role() == ElementRole::slider;
    if (sawSlider) {
      EXPECT_EQ(probeKind(ax, {150, y}), "drag");
    }
  }
  EXPECT_TRUE(sawSlider);
  auto entry = ax.elementAt({150, 10});
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(isTextRole(entry->role()));
  EXPECT_EQ(probeKind(ax, {150, 10}), "scroll");
  EXPECT_EQ(ax.elementAt({1000, 700}), nullptr);  // no window there
}

}  // namespace
}  // namespace tavlio
