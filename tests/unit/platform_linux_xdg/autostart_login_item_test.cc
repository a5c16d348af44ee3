// The autostart entry on a real disk: written whole into a folder made for it, read back as
// registered unless the desktop switched it off, removed again; Exec lines quoted for paths
// with spaces, quotes and percent signs; paths that cannot be written refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/xdg/autostart_login_item.h"

namespace tavlio {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string execLine(const std::string& text) {
  auto at = text.find("\nExec=");
  return at == std::string::npos ? "" : text.substr(at + 6, text.find('\n', at + 1) - at - 6);
}

class AutostartTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tavlio-autostart-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    root = dir;
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::string root;
};

TEST_F(AutostartTest, RegisterReadBackAndRemove) {
  AutostartLoginItem item(root + "/config/autostart", "/usr/bin/tavlio");
  EXPECT_FALSE(item.isEnabled());
  ASSERT_TRUE(item.setEnabled(true));
  EXPECT_TRUE(item.isEnabled());
  std::string text = readFile(item.entryPath());
  EXPECT_EQ(execLine(text), "\"/usr/bin/tavlio\"");
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(item.entryPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the entry is the user's own";
  // Written again over itself (the rename of a whole file), still one entry.
  ASSERT_TRUE(item.setEnabled(true));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root + "/config/autostart"),
                          std::filesystem::directory_iterator()),
            1);
  ASSERT_TRUE(item.setEnabled(false));
  EXPECT_FALSE(item.isEnabled());
  EXPECT_FALSE(std::filesystem::exists(item.entryPath()));
  EXPECT_TRUE(item.setEnabled(false)) << "removing what is not there succeeds";
}

TEST_F(AutostartTest, AnEntrySwitchedOffByTheDesktopIsNotRegistered) {
  struct Case {
    const char* text;
    bool enabled;
  };
  for (const auto& c : {
           Case{"[Desktop Entry]\nExec=x\n", true},
           Case{"[Desktop Entry]\nHidden=true\n", false},
           Case{"[Desktop Entry]\nHidden = true\n", false},
           Case{"[Desktop Entry]\nHidden=false\n", true},
           Case{"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
           Case{"[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n", true},
           Case{"# Hidden=true\n[Desktop Entry]\nExec=x\n", true},
       }) {
    EXPECT_EQ(autostartEntryEnabled(c.text), c.enabled) << c.text;
  }
  AutostartLoginItem item(root, "/usr/bin/tavlio");
  ASSERT_TRUE(item.setEnabled(true));
  std::ofstream(item.entryPath(), std::ios::app) << "Hidden=true\n";
  EXPECT_FALSE(item.isEnabled());
}

TEST_F(AutostartTest, ExecLinesQuoteWhatTheFormatReserves) {
  struct Case {
    const char* path;
    const char* exec;  // nullptr: refused
  };
  for (const auto& c : {
           Case{"/opt/my apps/tavlio", "\"/opt/my apps/tavlio\""},
           Case{"/opt/a\"b/tavlio", "\"/opt/a\\\\\"b/tavlio\""},
           Case{"/opt/$HOME/tavlio", "\"/opt/\\\\$HOME/tavlio\""},
           Case{"/opt/100%/tavlio", "\"/opt/100%%/tavlio\""},
           Case{"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
           Case{"relative/tavlio", nullptr},
           Case{"/opt/evil\nExec=/bin/sh", nullptr},
           Case{"", nullptr},
       }) {
    SCOPED_TRACE(c.path);
    auto text = autostartEntryText(c.path);
    if (!c.exec) {
      EXPECT_FALSE(text);
      continue;
    }
    ASSERT_TRUE(text);
    EXPECT_EQ(execLine(*text), c.exec);
  }
  AutostartLoginItem refused(root, "/opt/evil\nExec=/bin/sh");
  EXPECT_FALSE(refused.setEnabled(true));
  EXPECT_FALSE(refused.isEnabled());
}

}  // namespace
}  // namespace tavlio
