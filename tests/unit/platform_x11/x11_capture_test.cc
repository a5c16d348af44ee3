/*
 * Tests X11ScreenCapture end to end on a private Xvfb showing a grey background with a red window
 * on it. The fixture opens a stream whose output callback, running on the queue, appends each
 * frame to a shared list under a lock. The tests change the screen or move the pointer, then wait
 * until some frame in that list satisfies a predicate on its pixels.
 */
#include <gtest/gtest.h>

#include "platform/linux/x11/x11_screen_capture.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "base/asio_queue.h"
#include "platform/linux/x11/randr_displays.h"
#include "private_x_server.h"
#include "x_test_window.h"

namespace tavlio {
namespace {

// In video range a grey of 0x80 has luma 16 + 219 * 128 / 255, about 126. The three lumas lie at
// least 40 apart, so the tolerance of 4 used below cannot confuse them.
constexpr unsigned long kRed = 0xff0000, kBlue = 0x0000ff, kGrey = 0x808080;
// Luma of those colours in BT.601 video range.
constexpr int kRedY = 81, kBlueY = 41, kGreyY = 126;

class X11CaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    if (server.name().empty())
      GTEST_SKIP() << "no X display in this run";
    if (server.name() == std::getenv("DISPLAY"))
      GTEST_SKIP() << "cannot start a private Xvfb; the shared display is not quiet enough";
    // The background is made before the red window so that the window lies on top of it.
    background = std::make_unique<XTestWindow>(server.name(), 0, 0, 640, 480, kGrey);
    ASSERT_TRUE(background->ok());
    window = std::make_unique<XTestWindow>(server.name(), 100, 100, 200, 150, kRed);
    auto displays = RandrDisplays::open(server.name());
    ASSERT_TRUE(displays);
    mainID = displays->mainDisplayID();
  }
  // Runs after a skipped SetUp too, when there is no stream yet. The stream is stopped here
  // because its callback uses lock, cv and frames, which are destroyed before the stream member.
  void TearDown() override {
    if (stream) {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      stream->stopCapture([&](std::optional<CaptureError>) {
        std::lock_guard<std::mutex> l(m);
        done = true;
        cv.notify_all();
      });
      std::unique_lock<std::mutex> l(m);
      // The predicate also covers a completion that ran before this wait began.
      cv.wait_for(l, std::chrono::seconds(10), [&] { return done; });
    }
    queue->stop();
  }

  // An ASSERT in here returns only from start(), not from the calling test, which then goes on to
  // its own checks.
  void start(int w, int h, bool cursor = true, std::function<void(CaptureError)> onStopped = {}) {
    CaptureConfig c;
    c.displayID = mainID;
    c.width = w;
    c.height = h;
    c.minimumFrameInterval = 1.0 / 60;
    c.showsCursor = cursor;
    auto made = capture.makeStream(c);
    ASSERT_TRUE(made.ok());
    stream = std::move(made.value());
    stream->onStopped = std::move(onStopped);
    ASSERT_TRUE(stream
                    ->addScreenOutput(queue,
                                      [this](const ScreenSample& s) {
                                        std::lock_guard<std::mutex> l(lock);
                                        EXPECT_TRUE(queue->isCurrent());
                                        frames.push_back(s.pixels);
                                        cv.notify_all();
                                      })
                    .ok());
    std::optional<bool> started;
    stream->startCapture([&](Result<void, CaptureError> r) {
      std::lock_guard<std::mutex> l(lock);
      started = r.ok();
      cv.notify_all();
    });
    std::unique_lock<std::mutex> l(lock);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return started.has_value(); }));
    ASSERT_TRUE(*started);
  }
  // Waits (at most 10 s) for a frame satisfying `pred`; returns it.
  template <typename Pred>
  PixelBufferRef waitFrame(Pred pred) {
    std::unique_lock<std::mutex> l(lock);
    PixelBufferRef found;
    cv.wait_for(l, std::chrono::seconds(10), [&] {
      // Searches every frame since the start, not just new ones, so a match may be an old frame.
      // The predicate runs with the lock held and must not take it again. On timeout the result is
      // null.
      for (const auto& f : frames)
        if (f && pred(*f)) {
          found = f;
          return true;
        }
      return false;
    });
    return found;
  }
  size_t frameCount() {
    std::lock_guard<std::mutex> l(lock);
    return frames.size();
  }
  static int lumaAt(const PixelBuffer& b, int x, int y) { return b.y()[y * b.yStride() + x]; }

  // The server comes first because the capture is built from its name. Members are destroyed in
  // reverse order, so the server outlives everything connected to it.
  PrivateXServer server{640, 480};
  X11ScreenCapture capture{server.name()};
  std::shared_ptr<AsioQueue> queue = std::make_shared<AsioQueue>("kestrow.capture");
  std::unique_ptr<XTestWindow> background, window;
  uint32_t mainID = 0;
  std::unique_ptr<CaptureStream> stream;
  std::mutex lock;
  std::condition_variable cv;
  std::vector<PixelBufferRef> frames;
};

TEST_F(X11CaptureTest, ListsTheDisplays) {
  std::vector<uint32_t> ids;
  capture.shareableDisplays([&](Result<std::vector<uint32_t>, CaptureError> r) {
    ASSERT_TRUE(r.ok());
    ids = r.value();
  });
  // Compared without waiting, so this relies on the callback having run before shareableDisplays()
  // returns.
  EXPECT_EQ(ids, std::vector<uint32_t>{mainID});
}

TEST_F(X11CaptureTest, FramesShowTheScreenAndOnlyComeWhenItChanges) {
  window->warpPointer(600, 20);  // the pointer away from the checked spots
  start(640, 480);
  auto red =
      waitFrame([](const PixelBuffer& b) { return std::abs(lumaAt(b, 150, 150) - kRedY) < 4; });
  ASSERT_TRUE(red);
  EXPECT_EQ(red->width(), 640);
  EXPECT_EQ(red->height(), 480);
  EXPECT_NEAR(lumaAt(*red, 50, 50), kGreyY, 4);
  // Chroma has half the resolution, with Cb and Cr interleaved: pixel (150, 150) is row 75, and
  // its Cr is byte 75 * 2 + 1 = 151 of that row.
  EXPECT_NEAR(red->uv()[(150 / 2) * red->uvStride() + 150 / 2 * 2 + 1], 240, 6);  // Cr of red

  // A still screen gives no frames at all, however long one waits; 0.3 s is plenty of intervals.
  const size_t still = frameCount();
  {
    std::unique_lock<std::mutex> l(lock);
    // Here the timeout is the expected outcome; the wait ends early only if an unwanted frame
    // arrives.
    cv.wait_for(l, std::chrono::milliseconds(300), [&] { return frames.size() > still; });
  }
  EXPECT_EQ(frameCount(), still);

  window->setColour(kBlue);
  EXPECT_TRUE(
      waitFrame([](const PixelBuffer& b) { return std::abs(lumaAt(b, 150, 150) - kBlueY) < 4; }));
}

TEST_F(X11CaptureTest, ScalesToTheConfiguredSize) {
  start(320, 240);
  // At half size the red window covers x 50 to 149 and y 50 to 124, so (75, 75) is inside it and
  // (25, 25) is on the grey.
  auto f = waitFrame([](const PixelBuffer& b) { return std::abs(lumaAt(b, 75, 75) - kRedY) < 4; });
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width(), 320);
  EXPECT_EQ(f->height(), 240);
  EXPECT_NEAR(lumaAt(*f, 25, 25), kGreyY, 4);
}

// Whether any pixel in the 17 x 17 square around (cx, cy) differs from the grey by more than 40 in
// luma. Red differs by 45 and would count as a mark, so the square must lie over the background.
// It must also lie wholly inside the picture, as nothing is clipped.
bool marksNear(const PixelBuffer& b, int cx, int cy) {
  auto lumaAt = [](const PixelBuffer& p, int x, int y) { return p.y()[y * p.yStride() + x]; };
  for (int y = cy - 8; y <= cy + 8; ++y)
    for (int x = cx - 8; x <= cx + 8; ++x)
      if (std::abs(lumaAt(b, x, y) - kGreyY) > 40)
        return true;
  return false;
}

TEST_F(X11CaptureTest, CursorIsCompositedAndItsMovesAreFrames) {
  window->warpPointer(400, 300);
  start(640, 480);
  ASSERT_TRUE(waitFrame([](const PixelBuffer& b) { return marksNear(b, 400, 300); }));
  window->movePointer(500, 350);  // only the cursor moves: still a new frame
  auto moved = waitFrame([](const PixelBuffer& b) { return marksNear(b, 500, 350); });
  ASSERT_TRUE(moved);
  // The frame that shows the cursor at its new place must have plain background at the old one.
  EXPECT_FALSE(marksNear(*moved, 400, 300));
  // And again: the picture follows every move, leaving nothing at the last place.
  window->movePointer(60, 420);
  EXPECT_TRUE(waitFrame([](const PixelBuffer& b) { return !marksNear(b, 500, 350); }));
}

TEST_F(X11CaptureTest, ServerGoneEndsTheStreamNotTheProcess) {
  std::optional<CaptureError> stoppedWith;
  start(640, 480, /*cursor=*/true, [&](CaptureError e) {
    std::lock_guard<std::mutex> l(lock);
    stoppedWith = e;
    cv.notify_all();
  });
  ASSERT_TRUE(
      waitFrame([](const PixelBuffer& b) { return std::abs(lumaAt(b, 150, 150) - kRedY) < 4; }));
  // Both windows go before the server does, since Xlib's default handler for a lost connection
  // ends the process.
  background.reset();
  window.reset();
  server.stop();  // every connection to it breaks, the stream's among them
  std::unique_lock<std::mutex> l(lock);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return stoppedWith.has_value(); }));
  EXPECT_EQ(stoppedWith->code, -7);
}

TEST_F(X11CaptureTest, CursorLeftOutWhenNotWanted) {
  window->warpPointer(400, 300);
  start(640, 480, /*cursor=*/false);
  // The red window proves that a real picture has arrived before the absence of a cursor is
  // checked.
  auto f =
      waitFrame([](const PixelBuffer& b) { return std::abs(lumaAt(b, 150, 150) - kRedY) < 4; });
  ASSERT_TRUE(f);
  EXPECT_FALSE(marksNear(*f, 400, 300));
}

TEST_F(X11CaptureTest, UnknownDisplayFailsToStart) {
  CaptureConfig c;
  c.displayID = 0xdeadbeef;
  c.width = 640;
  c.height = 480;
  auto made = capture.makeStream(c);
  // Making the stream and adding an output succeed even for an unknown display; the failure is
  // reported only to the startCapture callback.
  ASSERT_TRUE(made.ok());
  auto s = std::move(made.value());
  ASSERT_TRUE(s->addScreenOutput(queue, [](const ScreenSample&) {}).ok());
  std::mutex m;
  std::condition_variable done;
  std::optional<bool> ok;
  s->startCapture([&](Result<void, CaptureError> r) {
    std::lock_guard<std::mutex> l(m);
    ok = r.ok();
    done.notify_all();
  });
  std::unique_lock<std::mutex> l(m);
  ASSERT_TRUE(done.wait_for(l, std::chrono::seconds(10), [&] { return ok.has_value(); }));
  EXPECT_FALSE(*ok);
}

}  // namespace
}  // namespace tavlio
