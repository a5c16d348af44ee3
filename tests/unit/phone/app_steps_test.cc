// The phone's window and app steps of input-script, its app lines, and saving the host's icons.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "phone/app_lines.h"
#include "phone/input_script.h"
#include "protocol/json_codec.h"

namespace tavlio {
namespace {

TEST(WindowSteps, ShortFormsBecomeTheirMessages) {
  // event stays empty for steps whose message is not an input event; for those only the kind and
  // message type are compared.
  struct Case {
    const char* arg;
    MessageType type;
    std::optional<InputEvent> event;  // for input messages
  };
  // A move with two numbers gets 1 as its third, as in "move:-0.1,0.2", and "move:0,0,1.5"
  // replaces it. Moves may be negative because they are distances and not positions.
  const Case cases[] = {
      {"grab:0.5,0.25", MessageType::input, WindowGrab{0.5, 0.25}},
      {"move:-0.1,0.2", MessageType::input, WindowMove{-0.1, 0.2, 1}},
      {"move:0,0,1.5", MessageType::input, WindowMove{0, 0, 1.5}},
      {"release:left", MessageType::input, WindowRelease{"left"}},
      {"arrange:none", MessageType::input, WindowArrange{"none"}},
      {"bring-here", MessageType::bringWindowsHere, std::nullopt},
      {"apps", MessageType::requestApps, std::nullopt},
      {"activate:4242", MessageType::activateApp, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    auto steps = parseInputScript({c.arg});
    ASSERT_TRUE(steps) << steps.error();
    ASSERT_EQ(steps->size(), 1u);
    const ScriptStep& s = steps->front();
    EXPECT_EQ(s.kind, ScriptStep::Kind::send);
    EXPECT_EQ(s.sendType, c.type);
    if (c.event) {
      // Comparing the decoded event, and not the JSON text, keeps the test independent of key
      // order and number formatting.
      EXPECT_EQ(decodeRecord<InputEvent>(s.payload), c.event);
    }
  }
  // The activation payload is a record of its own type, so the loop above could not decode it as
  // an input event.
  auto activation = parseInputScript({"activate:4242"});
  EXPECT_EQ(decodeRecord<AppActivation>(activation->front().payload), AppActivation{4242});
  // An ordinary input event still goes as input.
  auto plain = parseInputScript({R"({"moveAbsolute":{"x":0.5,"y":0.5}})"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->front().sendType, MessageType::input);
}

TEST(WindowSteps, MalformedOnesAreRefusedBeforeConnecting) {
  // Covers too few and too many numbers, nan and inf, which common number parsers accept, a
  // negative or fractional app number, missing values, and values given to steps that take none.
  for (const char* arg : {"grab:0.5", "grab:0.5,x", "grab:1,2,3", "move:1", "move:nan,0",
                          "move:1,2,3,4", "release:", "release", "arrange", "activate:-1",
                          "activate:1.5", "activate:", "bring-here:1", "apps:x", "grab:inf,0"}) {
    auto steps = parseInputScript({arg});
    EXPECT_FALSE(steps) << arg;
  }
}

TEST(AppLines, PrintOneLinePerAppWithControlCharactersEscaped) {
  AppInfo app{42, "Edit\nor", "org.example.Editor", Bytes{1, 2, 3}, true};
  // icon= shows the size in bytes, 3 here. The line break in the name is printed as a backslash
  // and an n, so one app stays on one line.
  EXPECT_EQ(appLine(app), "app 42 org.example.Editor active icon=3 Edit\\nor");
  app.icon.reset();
  app.isActive = false;
  EXPECT_EQ(appLine(app), "app 42 org.example.Editor inactive icon=none Edit\\nor");
}

TEST(AppLines, IconsAreSavedUnderTheirCleanedBundleNameWithoutReplacing) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/tavlio-icons-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string dir = tmpl;
  // Joined to the folder as it stands, this bundle name would climb two levels up and write
  // outside it.
  AppInfo app{7, "Evil", "../../evil", Bytes{0x89, 'P', 'N', 'G'}, false};
  auto first = saveAppIcon(app, dir);
  ASSERT_TRUE(first) << first.error();
  auto second = saveAppIcon(app, dir);
  ASSERT_TRUE(second) << second.error();
  // Inside the folder, not above it; the second is numbered, the first kept.
  EXPECT_EQ(fs::path(*first).parent_path(), fs::path(dir));
  EXPECT_EQ(fs::path(*second).parent_path(), fs::path(dir));
  EXPECT_NE(*first, *second);
  std::ifstream in(*first, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The hex escape ends at P, which is not a hex digit, so the literal is exactly the four icon
  // bytes.
  EXPECT_EQ(bytes, std::string("\x89PNG"));
  // Counting every entry also catches a leftover temporary file, which the checks on the two
  // returned paths would miss.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 2) << "no temporary file is left";
  app.icon.reset();
  // An app without an icon is an error and does not produce an empty file.
  EXPECT_FALSE(saveAppIcon(app, dir));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavlio
