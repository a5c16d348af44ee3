// CameraService through GStreamer. The default camera comes from the device monitor (video
// sources: V4L2 devices, and PipeWire cameras where PipeWire serves them); a capture is the
// device's source, converted and scaled once (videoconvert, videoscale) to NV12 at the asked size
// into an appsink that keeps only the newest picture (max-buffers=1 drop=true). Errors on the
// pipeline's bus become the capture's runtime-error or disconnected callbacks.
// `sourcePipeline`, when set, is a gst-launch description used in place of the device (tests:
// "videotestsrc is-live=true pattern=ball ! video/x-raw,width=1920,height=1080"); its caps give
// the device size. Thread-safe; no GStreamer header is needed to use it.
#pragma once

#include <mutex>
#include <string>

#include "platform/camera.h"

namespace tavlio {

struct GstCameraOptions {
  std::string sourcePipeline;  // empty: the device monitor's default camera
};

class GstCameraService : public CameraService {
 public:
  explicit GstCameraService(GstCameraOptions options = {});
  ~GstCameraService() override;

  CameraAccess access() override;
  std::string accessNote() override;
  std::optional<CameraDevice> defaultDevice() override;
  Result<std::unique_ptr<CameraCapture>, CameraOpenError> open(
      const CameraDevice& device,
      int width,
      int height,
      std::shared_ptr<SerialQueue> frameQueue,
      std::function<void(const CameraFrame&)> onFrame) override;

 private:
  GstCameraOptions options_;
  std::mutex lock_;
  std::string deniedPath_;  // the node access() was refused for
};

}  // namespace tavlio
