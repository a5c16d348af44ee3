/*
 * Checks how parseOptions turns an argument list into either a filled Options or an error text.
 * Without a command word the result is host or help mode, with the headless flag, port and folder
 * beside it. A leading command word selects control mode, and its operands land in the control
 * member. Refusals are matched on a fragment of the message, so the wording around it may change.
 * No host is started, but send looks at the real file system.
 */
#include "app/options.h"

#include <gtest/gtest.h>

namespace tavlio {
namespace {

using Args = std::vector<std::string>;

TEST(Options, HostForms) {
  auto o = parseOptions({});
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->mode, Options::Mode::host);
  EXPECT_FALSE(o->headlessAsked);
  // An absent port stays nullopt, which keeps it apart from the explicit port 0 accepted below.
  EXPECT_EQ(o->port, std::nullopt);

  o = parseOptions({"--headless", "--port", "0", "--config-dir", "/tmp/x"});
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_TRUE(o->headlessAsked);
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(o->configDir, "/tmp/x");

  // The joined form, name=value, must give the same fields as two separate arguments. 65535 is the
  // top of the range; the refusal table tries 70000.
  o = parseOptions({"--port=65535", "--config-dir=/c"});
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->port, 65535);
  EXPECT_EQ(o->configDir, "/c");

  // Help wins even when another host option comes before it.
  EXPECT_EQ(parseOptions({"--headless", "--help"})->mode, Options::Mode::help);
  EXPECT_EQ(parseOptions({"-h"})->mode, Options::Mode::help);
}

TEST(Options, ControlForms) {
  auto o = parseOptions({"approve", "--code", "123 456"});
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->mode, Options::Mode::control);
  EXPECT_EQ(o->control.command, ControlCommand::approve);
  // The code is kept as typed, space included.
  EXPECT_EQ(o->control.code, "123 456");

  // The folder option may follow a command and its operand, whereas --port and --headless are
  // refused there.
  o = parseOptions({"remove", "ABC-1", "--config-dir", "/c"});
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->control.command, ControlCommand::remove);
  EXPECT_EQ(o->control.id, "ABC-1");
  EXPECT_EQ(o->configDir, "/c");

  // Files to send are resolved here, since the host runs in another folder.
  o = parseOptions({"send", "/tmp/../tmp", "."});
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->control.command, ControlCommand::send);
  ASSERT_EQ(o->control.paths.size(), 2u);
  EXPECT_EQ(o->control.paths[0], "/tmp");
  // The absolute form of "." depends on where the test runs, so only its leading slash is checked.
  EXPECT_EQ(o->control.paths[1].front(), '/');

  o = parseOptions({"lid-mode", "on"});
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->control.command, ControlCommand::lidMode);
  EXPECT_EQ(o->control.value, "on");
  o = parseOptions({"stay-available", "never"});
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->control.value, "never");

  // The word comes from cameraControlName, so the parser and that function must agree on the
  // spelling of these actions.
  for (CameraControl action : {CameraControl::allow, CameraControl::deny, CameraControl::stop}) {
    o = parseOptions({"camera", cameraControlName(action)});
    ASSERT_TRUE(o.ok()) << o.error();
    EXPECT_EQ(o->control.command, ControlCommand::camera);
    EXPECT_EQ(o->control.cameraAction, action);
  }

  // The first element spells out std::pair so that the list's element type can be deduced; the
  // bare braces after it convert to that type.
  for (auto [word, action] : {std::pair{"on", AnywhereAction::on}, {"off", AnywhereAction::off},
                              {"nudge", AnywhereAction::nudge},
                              {"status", AnywhereAction::status}}) {
    o = parseOptions({"anywhere", word});
    ASSERT_TRUE(o.ok()) << o.error();
    EXPECT_EQ(o->control.command, ControlCommand::anywhere);
    EXPECT_EQ(o->control.action, action);
  }

  // These commands parse with no operand. That includes lid-mode and stay-available, whose value
  // may be left out, and status, which is also an operand of anywhere above.
  for (const char* name :
       {"status", "deny", "devices", "disconnect", "lid-mode", "stay-available", "relaunch"}) {
    o = parseOptions({name});
    ASSERT_TRUE(o.ok()) << name;
    EXPECT_EQ(controlCommandName(o->control.command), std::string(name));
  }
}

TEST(Options, BadArgumentsExplainThemselves) {
  // Near-identical rows separate different refusals: a bare --port has no value, while "--port="
  // has an empty one that fails the range check. Likewise "-1" is taken as the port's value, not
  // as another option.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"--port"}, "--port needs a value"},
      {{"--port", "70000"}, "0 to 65535"},
      {{"--port", "-1"}, "0 to 65535"},
      {{"--port", "12ab"}, "0 to 65535"},
      {{"--port="}, "0 to 65535"},
      {{"--config-dir"}, "needs a value"},
      {{"--config-dir="}, "needs a folder"},
      {{"--verbose"}, "unknown option --verbose"},
      {{"reboot"}, "unknown command \"reboot\""},
      {{"remove"}, "exactly one device id"},
      {{"remove", "a", "b"}, "exactly one device id"},
      {{"status", "extra"}, "takes no argument"},
      {{"approve", "--code", "12345"}, "not a pairing code"},
      {{"deny", "--code", "123456"}, "--code goes with approve"},
      {{"status", "--headless"}, "talks to a running host"},
      {{"devices", "--port", "1"}, "talks to a running host"},
      {{"send"}, "at least one file"},
      {{"anywhere"}, "on, off, nudge or status"},
      {{"anywhere", "maybe"}, "on, off, nudge or status"},
      {{"anywhere", "on", "off"}, "on, off, nudge or status"},
      {{"send", "/nonexistent/tavlio-test-file"}, "cannot find"},
      {{"lid-mode", "maybe"}, "on or off"},
      {{"lid-mode", "on", "off"}, "takes one value"},
      {{"stay-available", "sometimes"}, "onPower, always or never"},
      {{"relaunch", "now"}, "takes no argument"},
      {{"test-hang"}, "needs a number of seconds"},
      {{"camera"}, "one of allow, deny or stop"},
      {{"camera", "on"}, "one of allow, deny or stop"},
      {{"camera", "stop", "now"}, "one of allow, deny or stop"},
  };
  for (const auto& [args, expected] : cases) {
    // Names the row by its first two arguments at most, so {"lid-mode", "on", "off"} shows as
    // "lid-mode on".
    SCOPED_TRACE(args.empty() ? "" : args[0] + (args.size() > 1 ? " " + args[1] : ""));
    auto o = parseOptions(args);
    // A row that is wrongly accepted ends the test here, because error() is only meaningful on a
    // failed result.
    ASSERT_FALSE(o.ok());
    EXPECT_NE(o.error().find(expected), std::string::npos) << o.error();
  }
}

}  // namespace
}  // namespace tavlio
