// The app list: which desktop entry names an app, the rows and their order, icons resampled to
// 128 x 128 and cached per bundle identifier.
#include "services/apps/app_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/screen/sim_image_encoder.h"
#include "platform/sim/windows/sim_app_catalog.h"
#include "platform/sim/windows/sim_windows.h"

namespace tavlio {
namespace {

IconPixels solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  IconPixels icon{w, h, {}};
  for (int i = 0; i < w * h; ++i)
    icon.rgba.insert(icon.rgba.end(), {r, g, b, a});
  return icon;
}

// Points at the four RGBA bytes inside the icon's own buffer: (64, 40) in a 128-wide icon starts
// at (40 * 128 + 64) * 4 = 20736. The range is not checked, and the icon has to outlive the
// pointer.
const uint8_t* pixel(const IconPixels& icon, int x, int y) {
  return &icon.rgba[(size_t(y) * size_t(icon.width) + size_t(x)) * 4];
}

TEST(DesktopEntryMatch, ApplicationIdThenWindowClassThenStartupClassThenExecutable) {
  const std::vector<DesktopEntry> entries = {
      {"org.example.Editor", "Editor", "", "editor", ""},
      {"xterm", "XTerm", "", "xterm", ""},
      {"browser", "Browser", "Navigator", "browser-bin", ""},
      {"tool", "Tool", "", "tool-bin", ""},
  };
  struct Case {
    const char* name;
    AppHints hints;
    const char* expected;  // null: no entry
  };
  // The hints are application id, window instance, window class and executable. Where two hints
  // point at different entries the earlier rule has to win: in the first row tool-bin would also
  // match, and in the startup class row tool-bin alone would give tool.
  const Case cases[] = {
      {"application id",
       {"org.example.Editor", "xterm", "XTerm", "tool-bin"},
       "org.example.Editor"},
      {"unknown id falls through to the class", {"org.other", "", "XTerm", "tool-bin"}, "xterm"},
      {"class instance", {"", "xterm", "Whatever", ""}, "xterm"},
      {"startup window class", {"", "navigator", "Navigator", "tool-bin"}, "browser"},
      {"executable last", {"", "tool-bin", "Tool-bin", "tool-bin"}, "tool"},
      {"nothing matches", {"", "a", "B", "c"}, nullptr},
      {"no hints", {}, nullptr},
  };
  for (const Case& c : cases) {
    const DesktopEntry* e = matchDesktopEntry(c.hints, entries);
    if (!c.expected)
      EXPECT_EQ(e, nullptr) << c.name;
    else
      EXPECT_TRUE(e && e->id == c.expected) << c.name << ": " << (e ? e->id : "none");
  }
}

TEST(ScaleIcon, ShrinksAndGrowsToASquareKeepingAspectAndColour) {
  IconPixels big = scaleIcon(solid(256, 256, 200, 100, 50), 128);
  ASSERT_EQ(big.width, 128);
  ASSERT_EQ(big.rgba.size(), 128u * 128 * 4);
  for (auto [x, y] : {std::pair{0, 0}, {127, 127}, {64, 30}})
    EXPECT_EQ(std::vector<uint8_t>(pixel(big, x, y), pixel(big, x, y) + 4),
              (std::vector<uint8_t>{200, 100, 50, 255}));
  // A wide 32 x 16 icon grows to 128 x 64, centred between transparent bands.
  IconPixels wide = scaleIcon(solid(32, 16, 10, 20, 30), 128);
  // The grown icon has 64 rows and leaves 32 free above and 32 below, so it covers y 32 to 95:
  // rows 10 and 100 are clear and row 40 is opaque.
  EXPECT_EQ(pixel(wide, 64, 10)[3], 0);
  EXPECT_EQ(pixel(wide, 64, 40)[3], 255);
  EXPECT_EQ(pixel(wide, 64, 40)[0], 10);
  EXPECT_EQ(pixel(wide, 64, 100)[3], 0);
  // Transparent pixels add no colour to their neighbours when shrinking.
  IconPixels half = solid(2, 1, 255, 0, 0);
  half.rgba[4] = 0, half.rgba[5] = 255, half.rgba[6] = 0, half.rgba[7] = 0;  // clear green
  IconPixels one = scaleIcon(half, 1);
  // Colour is weighted by alpha, so the clear green pixel adds nothing and red stays 255; a plain
  // average would give about 128 of each. Alpha itself is averaged, (255 + 0) / 2 = 127.5, hence
  // the tolerance.
  EXPECT_EQ(pixel(one, 0, 0)[0], 255);
  EXPECT_EQ(pixel(one, 0, 0)[1], 0);
  EXPECT_NEAR(pixel(one, 0, 0)[3], 128, 1);
  // A malformed icon gives a transparent square.
  IconPixels broken{4, 4, Bytes(3)};
  // A 4 x 4 icon needs 64 bytes and this one has 3; the result still has the full 8 * 8 * 4 = 256
  // bytes.
  IconPixels empty = scaleIcon(broken, 8);
  EXPECT_EQ(empty.rgba, Bytes(8 * 8 * 4, 0));
}

// Shares its simulations with the directory under test, so windows and icons changed after
// directory() still reach it. One of the three catalogue entries has no icon name.
struct AppListTest : ::testing::Test {
  AppListTest() {
    catalog->entryList = {
        {"org.example.Files", "Files", "", "files", "folder-icon"},
        {"org.example.Editor", "editor", "", "ed", "editor-icon"},
        {"zoo", "Zoo", "", "zoo", ""},
    };
    catalog->fileManager = "org.example.Files";
    catalog->icons["editor-icon"] = solid(64, 64, 1, 2, 3);
    catalog->icons["folder-icon"] = solid(48, 48, 9, 9, 9);
  }
  AppDirectory directory() { return AppDirectory(AppListDeps{windows, catalog, images}); }

  std::shared_ptr<SimWindows> windows = std::make_shared<SimWindows>();
  std::shared_ptr<SimAppCatalog> catalog = std::make_shared<SimAppCatalog>();
  std::shared_ptr<SimImageEncoder> images = std::make_shared<SimImageEncoder>();
};

TEST_F(AppListTest, OneRowPerProcessTheFileManagerFirstThenByNameIgnoringCase) {
  windows->addWindow(30, {0, 0, 10, 10}, {"", "zoo", "Zoo", "zoo"});
  windows->addWindow(31, {0, 0, 10, 10}, {"org.example.Editor", "", "", "ed"});
  windows->addWindow(31, {0, 0, 10, 10});                         // a second window: still one row
  windows->addWindow(32, {0, 0, 10, 10}, {"", "", "", "files"});  // "Files" sorts after "editor"
  windows->addWindow(33, {0, 0, 10, 10}, {"", "mystery", "Mystery", "mystery"});
  windows->addWindow(34, {0, 0, 10, 10}, {});
  windows->addWindow(windows->self, {0, 0, 10, 10}, {"", "", "", "tavlio"});
  windows->active = 2;  // a window of 31
  AppDirectory apps = directory();
  AppList list = apps.build();
  std::vector<std::string> rows;
  for (const AppInfo& a : list)
    rows.push_back(std::to_string(a.pid) + " " + a.bundleID + " " + a.name +
                   (a.isActive ? " active" : ""));
  // Ignoring case, App, editor, Mystery and Zoo are in order; a comparison by bytes would put
  // editor last. Files leads as the file manager. Process 33 matches no entry and takes its window
  // class as name, 34 has no hints and falls back to App, and the program's own window gives no
  // row.
  EXPECT_EQ(rows, (std::vector<std::string>{"32 org.example.Files Files", "34 pid.34 App",
                                            "31 org.example.Editor editor active",
                                            "33 pid.33 Mystery", "30 zoo Zoo"}));
  EXPECT_EQ(apps.nameOf(31), "editor");
  EXPECT_EQ(apps.nameOf(99), "App");
}

TEST_F(AppListTest, IconsComeFromTheThemeOrTheWindowsAsA128SquareAndAreCachedPerBundle) {
  windows->addWindow(31, {0, 0, 10, 10}, {"org.example.Editor", "", "", ""});
  windows->addWindow(35, {0, 0, 10, 10}, {"", "", "", "zoo"});  // entry without an icon name
  // back() is the app added last, process 35 here, so its icon has to be set before the window of
  // 36 is added.
  windows->apps.back().icon = solid(16, 16, 7, 7, 7);
  windows->addWindow(36, {0, 0, 10, 10}, {"", "", "", "nothing"});  // no icon at all
  AppDirectory apps = directory();
  AppList list = apps.build();
  ASSERT_EQ(list.size(), 3u);
  // The simulated PNG carries the size and the first pixel's bytes.
  auto header = [](const AppInfo& a) {
    return a.icon ? Bytes(a.icon->begin() + 8, a.icon->end()) : Bytes();
  };
  EXPECT_EQ(header(list[0]), (Bytes{0, 0, 0, 128, 0, 0, 0, 128, 1, 2, 3, 255}));  // editor
  EXPECT_EQ(header(list[2]), (Bytes{0, 0, 0, 128, 0, 0, 0, 128, 7, 7, 7, 255}));  // Zoo
  EXPECT_FALSE(list[1].icon);                                                     // pid.36
  EXPECT_EQ(catalog->lastIconSize, 128);
  const int lookups = catalog->iconLookups;
  // Cached: the theme is not asked again, even when it would now answer differently.
  catalog->icons["editor-icon"] = solid(64, 64, 100, 100, 100);
  list = apps.build();
  EXPECT_EQ(header(list[0]), (Bytes{0, 0, 0, 128, 0, 0, 0, 128, 1, 2, 3, 255}));
  EXPECT_EQ(catalog->iconLookups, lookups);
  // The editor and Zoo are cached; the row without an icon leaves no entry behind.
  EXPECT_EQ(apps.cachedIcons(), 2u);
  // A failed encoding gives no icon and is not cached.
  windows->addWindow(37, {0, 0, 10, 10}, {"", "", "", "files"});
  // Files has not been built before, so it needs the encoder and meets the failure, while the
  // cached icons do not. The count staying at 2 shows that the failure was not stored.
  images->setFail(true);
  list = apps.build();
  EXPECT_FALSE(list[0].icon);  // Files, first
  EXPECT_EQ(apps.cachedIcons(), 2u);
}

TEST_F(AppListTest, WithoutACatalogueAppsAreNamedByTheirWindowClass) {
  windows->addWindow(31, {0, 0, 10, 10}, {"org.example.Editor", "ed", "Ed", "ed"});
  windows->addWindow(32, {0, 0, 10, 10}, {"", "", "", "prog"});
  // With no catalogue there are no entries to match, so even a window with an application id gets
  // a pid-based bundle identifier. The name is the window class, or the executable when the class
  // is empty.
  AppDirectory apps(AppListDeps{windows, nullptr, nullptr});
  AppList list = apps.build();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Ed");
  EXPECT_EQ(list[0].bundleID, "pid.31");
  EXPECT_EQ(list[1].name, "prog");
  EXPECT_FALSE(list[0].icon);
}

}  // namespace
}  // namespace tavlio
