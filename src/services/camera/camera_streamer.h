// CameraStreamer: captures the computer's default camera, encodes it as H.264 at a small size,
// watches it for motion and takes photos of its newest picture.
// Threading: start, stop and stopWithStatus may be called from any thread and run on the
// session queue ("kestrow.camera.session"), in order; requestKeyframe and capturePhoto run on
// the video queue ("kestrow.camera.video"), where every frame, the encoder and the motion state
// live (the session queue enters it synchronously; the video queue never waits for the session
// queue). Hooks are installed once before the first start: onMotion and shouldSkipFrame are
// called on the video queue, onFormat and onFrame on the encoder's thread, onStopped on the
// session queue. Create with std::make_shared; work posted by it holds it weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/serial_queue.h"
#include "platform/camera.h"
#include "platform/video_encoder.h"
#include "protocol/records.h"
#include "services/camera/camera_math.h"

namespace tavlio {

inline constexpr const char* kCameraBusyText =
    "The Mac's camera couldn't start. Another app may be using it.";
inline constexpr const char* kCameraTryAgainText = "The Mac's camera couldn't start. Try again.";
inline constexpr const char* kCameraStoppedText = "The Mac's camera stopped. Try again.";
inline constexpr const char* kCameraDisconnectedText = "The camera was disconnected from the Mac.";
inline constexpr const char* kCameraTurnedOffText = "Someone at your Mac turned the camera off.";

inline constexpr double kCameraLidCheckPeriod = 2.0;
inline constexpr double kCameraMotionCheckPeriod = 0.4;
inline constexpr double kCameraMotionMinimumGap = 4.0;  // an alert only when more has passed
inline constexpr double kCameraPacingTolerance = 0.9;   // of the frame interval
inline constexpr int kCameraPhotoQuality = 90;

struct CameraStreamerServices {
  std::shared_ptr<SerialQueue> sessionQueue;  // "kestrow.camera.session"
  std::shared_ptr<SerialQueue> videoQueue;    // "kestrow.camera.video"
  std::shared_ptr<CameraService> camera;
  std::shared_ptr<VideoEncoderFactory> encoders;
  std::shared_ptr<JpegEncoder> photos;  // may be null: no photos
  // The stored "allowCameraViewing"; asked on the session queue.
  std::function<bool()> viewingAllowed;
  // The lid probe; asked on the session and the video queue. Unset: never closed.
  std::function<bool()> lidClosed;
};

class CameraStreamer : public std::enable_shared_from_this<CameraStreamer> {
 public:
  explicit CameraStreamer(CameraStreamerServices services);
  ~CameraStreamer();
  CameraStreamer(const CameraStreamer&) = delete;
  CameraStreamer& operator=(const CameraStreamer&) = delete;

  std::function<void(Bytes sps, Bytes pps)> onFormat;
  // The encoder's own buffer, shared: whoever sends it copies it once, into the frame.
  std::function<void(std::shared_ptr<const Bytes> accessUnit, bool keyframe)> onFrame;
  std::function<void()> onMotion;
  std::function<void(CameraState state, std::optional<std::string> message)> onStopped;
  std::function<bool()> shouldSkipFrame;

  using StartDone = std::function<void(CameraState state, std::optional<std::string> message)>;
  // `done` runs on the session queue.
  void start(bool remote, StartDone done);
  // Stops capture without reporting.
  void stop();
  // When capturing: stops and then reports through onStopped.
  void stopWithStatus(CameraState state, std::optional<std::string> message);
  void requestKeyframe();
  // JPEG of the newest picture; nullopt when not live, before the first picture or when it
  // cannot be encoded. `done` runs on the video queue.
  void capturePhoto(std::function<void(std::optional<Bytes>)> done);

  // The video-queue state, read there (for tests and diagnostics).
  struct Snapshot {
    bool live = false;
    bool forceKeyframe = false;
    bool hasEncoder = false;
    int encoderWidth = 0;
    int encoderHeight = 0;
    double frameInterval = 0;
    int64_t bitrate = 0;
    bool hasLastFrame = false;
    size_t gridCells = 0;
  };
  Snapshot snapshot();

 private:
  // session queue
  void startOnSession(bool remote, const StartDone& done);
  void stopCapture();
  void stopWithStatusOnSession(uint64_t generation,
                               CameraState state,
                               std::optional<std::string> message);
  // video queue
  void handleFrame(const CameraFrame& frame);
  void detectMotion(const PixelBuffer& picture, double now);
  void encodeFrame(const PixelBufferRef& picture, double presentationTime);
  std::unique_ptr<VideoEncoder> makeEncoder(int width, int height);
  void deliverEncoded(int32_t status, const std::shared_ptr<const EncodedSample>& sample);

  CameraStreamerServices services_;

  // session queue
  std::unique_ptr<CameraCapture> capture_;
  uint64_t generation_ = 0;  // of capture_; a late failure report of an older one is ignored

  // video queue
  bool live_ = false;
  uint64_t liveGeneration_ = 0;  // the capture whose frames are live
  std::unique_ptr<VideoEncoder> encoder_;
  int encoderWidth_ = 0;
  int encoderHeight_ = 0;
  bool forceKeyframe_ = true;
  PixelBufferRef lastFrame_;
  double lastSentAt_ = 0;
  double frameInterval_ = 1.0 / 30;
  int64_t bitrate_ = 2'500'000;
  MotionGrid previousGrid_;
  double lastMotionCheck_ = 0;
  double lastMotionAt_ = 0;
  double lastLidCheck_ = 0;
};

}  // namespace tavlio
