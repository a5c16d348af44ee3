// GStreamer capture from a test pipeline in place of a device (there is no camera here).
#include "platform/linux/camera/gst_camera.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/asio_queue.h"

// GLib allocates a table in its library constructor that LeakSanitizer reports as lost once
// GStreamer's parser has run; it is GLib's own, made before main() and kept for the process's
// life. Only allocations made while libraries are being initialised are passed over, which
// needs full stacks (GLib is built without frame pointers).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:_dl_init\n";
}
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace tavlio {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);  // a safety net only

struct Frames {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<CameraFrame> frames;
  bool onQueue = true;

  bool waitFor(size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, kPatience, [&] { return frames.size() >= count; });
  }
};

TEST(GstCamera, ATestPipelineIsTheDefaultCameraAtTheSizeItsCapsGive) {
  GstCameraService service(
      {"videotestsrc is-live=true ! capsfilter caps=video/x-raw,width=800,height=600"});
  EXPECT_EQ(service.access(), CameraAccess::authorized);
  EXPECT_EQ(service.accessNote(), "");
  auto device = service.defaultDevice();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->width, 800);
  EXPECT_EQ(device->height, 600);
}

TEST(GstCamera, APipelineThatCannotBeMadeIsNoCamera) {
  GstCameraService service({"no_such_element_here ! fakesink"});
  EXPECT_FALSE(service.defaultDevice());
}

TEST(GstCamera, DeliversNV12PicturesAtTheAskedSizeOnTheFrameQueueUntilStopped) {
  GstCameraService service(
      {"videotestsrc is-live=true pattern=white ! "
       "capsfilter caps=video/x-raw,width=640,height=480,framerate=30/1"});
  auto device = service.defaultDevice();
  ASSERT_TRUE(device);
  auto queue = std::make_shared<AsioQueue>("kestrow.camera.video");
  Frames got;
  auto opened = service.open(*device, 320, 240, queue, [&](const CameraFrame& frame) {
    std::lock_guard guard(got.lock);
    got.onQueue = got.onQueue && queue->isCurrent();
    got.frames.push_back(frame);
    got.changed.notify_all();
  });
  ASSERT_TRUE(opened);
  std::unique_ptr<CameraCapture> capture = std::move(opened.value());
  ASSERT_TRUE(capture->startRunning());
  ASSERT_TRUE(got.waitFor(3));
  capture->stopRunning();
  size_t stoppedAt;
  {
    std::lock_guard guard(got.lock);
    stoppedAt = got.frames.size();
    EXPECT_TRUE(got.onQueue);
    const CameraFrame& f = got.frames.back();
    ASSERT_TRUE(f.pixels);
    EXPECT_EQ(f.pixels->width(), 320);
    EXPECT_EQ(f.pixels->height(), 240);
    // White in video-range NV12: luma 235, chroma 128.
    EXPECT_NEAR(f.pixels->y()[0], 235, 2);
    EXPECT_NEAR(f.pixels->y()[320 * 240 - 1], 235, 2);
    EXPECT_NEAR(f.pixels->uv()[0], 128, 2);
    EXPECT_GT(got.frames.back().presentationTime, got.frames.front().presentationTime);
  }
  // Nothing arrives after the stop, even what was already on its way to the queue.
  queue->sync([] {});
  {
    std::lock_guard guard(got.lock);
    EXPECT_EQ(got.frames.size(), stoppedAt);
  }
  queue->stop();
}

}  // namespace
}  // namespace tavlio
