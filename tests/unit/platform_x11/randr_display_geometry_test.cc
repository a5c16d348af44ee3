#include "platform/linux/x11/randr_display_geometry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tavlio {
namespace {

std::string xrandrOutput(const char* args) {
  std::string command = std::string("xrandr ") + args + " 2>/dev/null";
  std::FILE* p = popen(command.c_str(), "r");
  if (!p)
    return {};
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p))
    out += buf;
  pclose(p);
  return out;
}

// Pointer moves ask for the target display's bounds on every event: they must come from the
// cache, and a layout change must still be seen.
TEST(RandrDisplayGeometry, AnswersFromTheCacheUntilTheLayoutChanges) {
  // Xvfb cannot change its layout; the dummy-driver desktop of the test run can.
  const char* dummy = std::getenv("TAVLIO_DUMMY_DISPLAY");
  if (!dummy)
    GTEST_SKIP() << "needs the dummy-driver desktop (TAVLIO_DUMMY_DISPLAY)";
  setenv("DISPLAY", dummy, 1);
  auto geometry = RandrDisplayGeometry::open();
  ASSERT_TRUE(geometry);
  auto first = geometry->mainBounds();
  ASSERT_TRUE(first);
  int reads = geometry->layoutReads();
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(geometry->mainBounds(), first);
  EXPECT_EQ(geometry->layoutReads(), reads);

  // Switch the main output to another mode and back; each change must be seen by the next call.
  std::string output = xrandrOutput("");
  auto at = output.find(" connected");
  ASSERT_NE(at, std::string::npos) << output;
  std::string name = output.substr(output.rfind('\n', at) + 1, at - output.rfind('\n', at) - 1);
  ASSERT_EQ(std::system(("xrandr --output " + name + " --mode 1280x720").c_str()), 0);
  auto changed = geometry->mainBounds();
  int width = int(first->width), height = int(first->height);
  std::system(("xrandr --output " + name + " --mode " + std::to_string(width) + "x" +
               std::to_string(height)).c_str());
  ASSERT_TRUE(changed);
  EXPECT_GT(geometry->layoutReads(), reads);
  EXPECT_EQ(*changed, (Rect{0, 0, 1280, 720}));
  EXPECT_EQ(geometry->mainBounds(), first);
}

}  // namespace
}  // namespace tavlio
