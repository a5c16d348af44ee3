#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include "platform/linux/x11/shm_image.h"

#include <cstdlib>
#include <string>

#include "private_x_server.h"
#include "x_test_window.h"

namespace tavlio {
namespace {

constexpr unsigned long kRed = 0xff0000, kGrey = 0x808080;

// The BGRX pixel at (x, y) of the image, as 0xRRGGBB.
unsigned long pixelAt(ShmImage& image, int x, int y) {
  const uint8_t* p = image.pixels() + size_t(y) * size_t(image.stride()) + size_t(x) * 4;
  return (unsigned long)p[2] << 16 | (unsigned long)p[1] << 8 | p[0];
}

// Whether the X server of `display` (":N") runs as another user than this process: its socket
// is the server's own.
bool serverIsAnotherUser(const std::string& display) {
  struct stat st {};
  std::string number = display.substr(display.find(':') + 1);
  number = number.substr(0, number.find('.'));
  return stat(("/tmp/.X11-unix/X" + number).c_str(), &st) == 0 && st.st_uid != geteuid();
}

// Grey from (60, 60) with a red window at (100, 100), read 64 x 64 from (80, 80): grey, then
// red; then from (60, 60): grey.
void expectPicture(Display* d, ImageTransport best, ImageTransport expected) {
  auto image = ShmImage::create(d, 64, 64, best);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->transport(), expected);
  ASSERT_TRUE(image->grab(80, 80));
  EXPECT_EQ(pixelAt(*image, 5, 5) & 0xffffff, kGrey);
  EXPECT_EQ(pixelAt(*image, 40, 40) & 0xffffff, kRed);
  // The same memory again, for the next picture.
  uint8_t* before = image->pixels();
  ASSERT_TRUE(image->grab(60, 60));
  EXPECT_EQ(image->pixels(), before);
  EXPECT_EQ(pixelAt(*image, 5, 5) & 0xffffff, kGrey);
  EXPECT_FALSE(image->grab(100000, 0));  // off the screen
}

TEST(ShmImageTest, EachTransportReadsThePicture) {
  PrivateXServer server(320, 240);
  if (server.name().empty())
    GTEST_SKIP() << "no X display in this run";
  if (server.name() == std::getenv("DISPLAY"))
    GTEST_SKIP() << "cannot start a private Xvfb; the shared display is not quiet enough";
  XTestWindow background(server.name(), 0, 0, 320, 240, kGrey);
  XTestWindow window(server.name(), 100, 100, 100, 100, kRed);
  ASSERT_TRUE(background.ok() && window.ok());
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_NE(d, nullptr);
  // Our own Xvfb runs as this user: every transport is open to it.
  for (ImageTransport t :
       {ImageTransport::sharedFd, ImageTransport::sharedSegment, ImageTransport::copied}) {
    SCOPED_TRACE(int(t));
    expectPicture(d, t, t);
  }
  XCloseDisplay(d);
}

// The embedded desktop's Xorg runs as a user of its own when the tests run as root: it cannot
// attach our 0600 segment, but it takes the descriptor.
TEST(ShmImageTest, AServerOfAnotherUserGetsTheDescriptor) {
  const char* dummy = std::getenv("TAVLIO_DUMMY_DISPLAY");
  if (!dummy || !serverIsAnotherUser(dummy))
    GTEST_SKIP() << "needs the dummy desktop running as another user (TAVLIO_DUMMY_DISPLAY)";
  XTestWindow background(dummy, 60, 60, 200, 200, kGrey);
  XTestWindow window(dummy, 100, 100, 100, 100, kRed);
  ASSERT_TRUE(background.ok() && window.ok());
  Display* d = XOpenDisplay(dummy);
  ASSERT_NE(d, nullptr);
  expectPicture(d, ImageTransport::sharedFd, ImageTransport::sharedFd);
  expectPicture(d, ImageTransport::sharedSegment, ImageTransport::copied);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace tavlio
