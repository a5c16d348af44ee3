// The XDG app catalogue on folders of its own: which entries count and which one wins, what an
// Exec line runs, the folder handler of mimeapps.list and the MIME cache, theme icons.
#include "platform/linux/windows/xdg_app_catalog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/png/spng_codec.h"

namespace tavlio {
namespace {

namespace fs = std::filesystem;

struct Folders {
  Folders() {
    char tmpl[] = "/tmp/tavlio-xdg-XXXXXX";
    root = mkdtemp(tmpl);
    dirs.dataHome = root + "/home-data";
    dirs.dataDirs = {root + "/system-data"};
    dirs.configHome = root + "/home-config";
    dirs.configDirs = {root + "/system-config"};
  }
  ~Folders() { fs::remove_all(root); }
  void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(root + "/" + path).parent_path());
    std::ofstream(root + "/" + path, std::ios::binary) << text;
  }
  std::string root;
  XdgDirs dirs;
};

std::string entry(const std::string& name, const std::string& more = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\n" + more;
}

TEST(XdgDesktopEntry, OnlyShownApplicationsCountAndExecNamesTheProgram) {
  struct Case {
    const char* text;
    const char* executable;  // null: no entry
  };
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nName=A\nExec=/usr/bin/app %U\n", "app"},
      {"[Desktop Entry]\nType=Application\nName=A\nExec=\"/opt/My App/run\" --x\n", "run"},
      {"[Desktop Entry]\nType=Application\nName=A\nExec=env GDK_BACKEND=x11 LANG=C tool\n", "tool"},
      {"[Desktop Entry]\nType=Application\nName=A\n", ""},
      {"[Desktop Entry]\nType=Link\nName=A\nExec=a\n", nullptr},
      {"[Desktop Entry]\nType=Application\nName=A\nNoDisplay=true\nExec=a\n", nullptr},
      {"[Desktop Entry]\nType=Application\nName=A\nHidden=true\nExec=a\n", nullptr},
      {"[Desktop Entry]\nType=Application\nExec=a\n", nullptr},
      // Keys of another group do not count.
      {"[Desktop Action new]\nExec=other\n[Desktop Entry]\nType=Application\nName=A\nExec=b\n",
       "b"},
  };
  for (const Case& c : cases) {
    auto e = parseDesktopEntry("id", c.text);
    if (!c.executable) {
      EXPECT_FALSE(e) << c.text;
    } else {
      ASSERT_TRUE(e) << c.text;
      EXPECT_EQ(e->executable, c.executable) << c.text;
    }
  }
  auto e = parseDesktopEntry("org.x.App", entry("App", "StartupWMClass=AppWin\nIcon=app-icon\n"));
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (DesktopEntry{"org.x.App", "App", "AppWin", "", "app-icon"}));
}

TEST(XdgAppCatalog, TheUsersEntriesWinAndSubfoldersGiveDashedIds) {
  Folders f;
  f.write("home-data/applications/org.x.Edit.desktop", entry("Mine"));
  f.write("system-data/applications/org.x.Edit.desktop", entry("System"));
  f.write("system-data/applications/kde/term.desktop", entry("Term"));
  f.write("system-data/applications/readme.txt", "not an entry");
  XdgAppCatalog catalog(f.dirs);
  auto entries = catalog.entries();
  ASSERT_EQ(entries.size(), 2u);
  std::map<std::string, std::string> names;
  for (auto& e : entries)
    names[e.id] = e.name;
  EXPECT_EQ(names["org.x.Edit"], "Mine");
  EXPECT_EQ(names["kde-term"], "Term");
  // A new entry shows up once its folder changes.
  f.write("home-data/applications/new.desktop", entry("New"));
  fs::last_write_time(f.root + "/home-data/applications",
                      fs::file_time_type::clock::now() + std::chrono::seconds(5));
  EXPECT_EQ(catalog.entries().size(), 3u);
}

TEST(XdgAppCatalog, TheFolderHandlerComesFromMimeappsThenTheMimeCache) {
  Folders f;
  f.write("system-data/applications/files.desktop", entry("Files"));
  f.write("system-data/applications/nemo.desktop", entry("Nemo"));
  f.write("system-data/applications/mimeinfo.cache",
          "[MIME Cache]\ninode/directory=nemo.desktop;files.desktop;\n");
  XdgAppCatalog catalog(f.dirs);
  EXPECT_EQ(catalog.defaultFileManager(), "nemo");
  // The user's choice wins; one naming an entry that is not installed is passed over.
  f.write("home-config/mimeapps.list",
          "[Added Associations]\ninode/directory=nemo.desktop;\n"
          "[Default Applications]\ninode/directory=gone.desktop;files.desktop;\n");
  EXPECT_EQ(catalog.defaultFileManager(), "files");
  Folders empty;
  EXPECT_EQ(XdgAppCatalog(empty.dirs).defaultFileManager(), std::nullopt);
}

TEST(XdgAppCatalog, ThemeIconsArePngsNearTheWantedSizeAndNamesStayInTheTheme) {
  Folders f;
  auto png = [](int side, uint8_t red) {
    Bytes rgba(size_t(side) * side * 4, 255);
    for (size_t i = 0; i < rgba.size(); i += 4)
      rgba[i] = red;
    auto bytes = encodeRgbaPng(side, side, rgba);
    return std::string(bytes->begin(), bytes->end());
  };
  f.write("system-data/icons/hicolor/48x48/apps/app.png", png(48, 10));
  f.write("system-data/icons/hicolor/256x256/apps/app.png", png(256, 20));
  f.write("system-data/icons/hicolor/32x32/apps/small.png", png(32, 30));
  f.write("system-data/pixmaps/legacy.png", png(16, 40));
  f.write("elsewhere.png", png(8, 50));
  XdgAppCatalog catalog(f.dirs);
  auto big = catalog.themeIcon("app", 128);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width, 256);
  EXPECT_EQ(big->rgba[0], 20);
  auto small = catalog.themeIcon("small", 128);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 32);
  auto legacy = catalog.themeIcon("legacy", 128);
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->rgba[0], 40);
  auto absolute = catalog.themeIcon(f.root + "/elsewhere.png", 128);
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->width, 8);
  EXPECT_FALSE(catalog.themeIcon("missing", 128));
  EXPECT_FALSE(catalog.themeIcon("../../../elsewhere", 128));
  EXPECT_FALSE(catalog.themeIcon("", 128));
}

TEST(SpngCodec, RoundTripsRgbaAndRefusesWhatIsNotAPng) {
  Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  auto png = encodeRgbaPng(2, 2, rgba);
  ASSERT_TRUE(png);
  auto back = decodePngToRgba(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 2);
  EXPECT_EQ(back->rgba, rgba);
  EXPECT_FALSE(encodeRgbaPng(3, 2, rgba));
  EXPECT_FALSE(decodePngToRgba(Bytes{1, 2, 3}));
  Bytes cut(png->begin(), png->begin() + long(png->size() / 2));
  EXPECT_FALSE(decodePngToRgba(cut));
  EXPECT_FALSE(decodePngToRgba(*png, 1)) << "larger than the limit";
}

}  // namespace
}  // namespace tavlio
