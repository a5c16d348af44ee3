/*
 * Runs one camera capture at a time and turns its pictures into H.264 samples, motion alerts and
 * photos. The session queue opens and closes the capture, while the video queue takes each picture
 * through the lid check, the motion check, pacing and the encoder. A generation number ties
 * failure reports to the capture that caused them. Starting sets up the video state before the
 * capture runs, and stopping clears the live flag before the capture is stopped, so pictures
 * outside that span are dropped.
 */
#include "services/camera/camera_streamer.h"

#include <cmath>
#include <utility>

namespace tavlio {

namespace {

constexpr double kLocalFrameInterval = 1.0 / 30;
constexpr double kRemoteFrameInterval = 1.0 / 15;
constexpr int64_t kLocalBitrate = 2'500'000;
constexpr int64_t kRemoteBitrate = 700'000;

}  // namespace

CameraStreamer::CameraStreamer(CameraStreamerServices services) : services_(std::move(services)) {}

CameraStreamer::~CameraStreamer() {
  if (capture_)
    capture_->stopRunning();
  if (encoder_)
    encoder_->invalidate();
}

void CameraStreamer::start(bool remote, StartDone done) {
  // The queued work holds the streamer weakly, so if the streamer is gone by then, done is not
  // called.
  services_.sessionQueue->async([weak = weak_from_this(), remote, done = std::move(done)] {
    if (auto self = weak.lock())
      self->startOnSession(remote, done);
  });
}

void CameraStreamer::stop() {
  services_.sessionQueue->async([weak = weak_from_this()] {
    if (auto self = weak.lock())
      self->stopCapture();
  });
}

void CameraStreamer::stopWithStatus(CameraState state, std::optional<std::string> message) {
  services_.sessionQueue->async([weak = weak_from_this(), state, message = std::move(message)] {
    // Generation 0 means whichever capture is running; real captures number from 1 because the
    // counter is raised before use.
    if (auto self = weak.lock())
      self->stopWithStatusOnSession(0, state, message);
  });
}

void CameraStreamer::requestKeyframe() {
  services_.videoQueue->async([weak = weak_from_this()] {
    if (auto self = weak.lock())
      self->forceKeyframe_ = true;
  });
}

void CameraStreamer::capturePhoto(std::function<void(std::optional<Bytes>)> done) {
  services_.videoQueue->async([weak = weak_from_this(), done = std::move(done)] {
    auto self = weak.lock();
    // Unlike start, this answers even when the streamer is gone, so the caller gets exactly one
    // result on either path.
    if (!self || !self->live_ || !self->lastFrame_ || !self->services_.photos) {
      done(std::nullopt);
      return;
    }
    done(self->services_.photos->jpeg(*self->lastFrame_, kCameraPhotoQuality));
  });
}

CameraStreamer::Snapshot CameraStreamer::snapshot() {
  Snapshot s;
  auto read = [this, &s] {
    s.live = live_;
    s.forceKeyframe = forceKeyframe_;
    s.hasEncoder = encoder_ != nullptr;
    s.encoderWidth = encoderWidth_;
    s.encoderHeight = encoderHeight_;
    s.frameInterval = frameInterval_;
    s.bitrate = bitrate_;
    s.hasLastFrame = lastFrame_ != nullptr;
    s.gridCells = previousGrid_.size();
  };
  // A sync from the video queue onto itself would wait for the very block that is running, so
  // there the state is read directly.
  if (services_.videoQueue->isCurrent())
    read();
  else
    services_.videoQueue->sync(read);
  return s;
}

// Session queue -----------------------------------------------------------------------------

void CameraStreamer::startOnSession(bool remote, const StartDone& done) {
  if (capture_) {
    // Already capturing: the phone that asks again gets a keyframe next.
    services_.videoQueue->async([weak = weak_from_this()] {
      if (auto self = weak.lock())
        self->forceKeyframe_ = true;
    });
    // The remote argument of a repeated start is not applied: size, frame interval and bitrate
    // stay as the running capture was started.
    done(CameraState::live, std::nullopt);
    return;
  }
  // The order of these checks decides which reason is reported when several apply: a disallowed
  // camera behind a closed lid reports turnedOffOnMac. An unset viewingAllowed counts as allowed.
  if (services_.viewingAllowed && !services_.viewingAllowed())
    return done(CameraState::turnedOffOnMac, std::nullopt);
  if (services_.lidClosed && services_.lidClosed())
    return done(CameraState::lidClosed, std::nullopt);
  if (!services_.camera || services_.camera->access() != CameraAccess::authorized)
    return done(CameraState::needsPermission, std::nullopt);
  std::optional<CameraDevice> device = services_.camera->defaultDevice();
  if (!device)
    return done(CameraState::noCamera, std::nullopt);

  const CaptureSize size = cameraCaptureSize(device->width, device->height, remote);
  const uint64_t generation = ++generation_;
  auto opened = services_.camera->open(*device, size.width, size.height, services_.videoQueue,
                                       [weak = weak_from_this()](const CameraFrame& frame) {
                                         if (auto self = weak.lock())
                                           self->handleFrame(frame);
                                       });
  if (!opened) {
    const bool busy = opened.error() == CameraOpenError::deviceUnavailable;
    return done(CameraState::failed, busy ? kCameraBusyText : kCameraTryAgainText);
  }
  std::unique_ptr<CameraCapture> capture = std::move(opened.value());
  // Builds a failure callback that carries this capture's generation, so a report that arrives
  // after a restart is recognised as old. The text is kept as a bare pointer, so it must outlive
  // the capture, as the string constants passed below do.
  auto report = [weak = weak_from_this(), generation](const char* text) {
    return [weak, generation, text] {
      auto self = weak.lock();
      if (!self)
        return;
      self->services_.sessionQueue->async([weak, generation, text] {
        if (auto self = weak.lock())
          self->stopWithStatusOnSession(generation, CameraState::failed, std::string(text));
      });
    };
  };
  capture->onRuntimeError = report(kCameraStoppedText);
  capture->onDisconnected = report(kCameraDisconnectedText);

  // Done synchronously before startRunning, so the first picture already finds live_ set and the
  // new pacing values. The cleared grid makes the first motion comparison count 0 cells, and
  // lastMotionAt_ = now holds back alerts for the first 4 seconds. The lid was checked just above,
  // so its next check is a full period away.
  services_.videoQueue->sync([this, remote, generation] {
    const double now = services_.videoQueue->now();
    live_ = true;
    liveGeneration_ = generation;
    forceKeyframe_ = true;
    frameInterval_ = remote ? kRemoteFrameInterval : kLocalFrameInterval;
    bitrate_ = remote ? kRemoteBitrate : kLocalBitrate;
    lastSentAt_ = 0;
    previousGrid_.clear();
    lastMotionAt_ = now;
    lastLidCheck_ = now;
  });

  // Stored before it is started, because stopCapture does nothing without capture_ and a failed
  // start relies on it to clear live_ again.
  capture_ = std::move(capture);
  if (capture_->startRunning())
    return done(CameraState::live, std::nullopt);
  stopCapture();
  done(CameraState::failed, kCameraTryAgainText);
}

void CameraStreamer::stopCapture() {
  if (!capture_)
    return;
  // The failure callbacks stay: they may be running on the capture's thread, and what they
  // report names this capture, which is gone from now on.
  std::unique_ptr<CameraCapture> capture = std::move(capture_);
  // Waits for a picture being handled to finish; later ones see live_ false and return at once.
  services_.videoQueue->sync([this] { live_ = false; });
  capture->stopRunning();
  capture.reset();
  // The encoder belongs to the video queue, so it is released there. This job is queued ahead of
  // the sync of any later start, so it cannot discard the encoder or grid of the next capture.
  services_.videoQueue->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self)
      return;
    if (self->encoder_)
      self->encoder_->invalidate();
    self->encoder_.reset();
    self->encoderWidth_ = self->encoderHeight_ = 0;
    self->lastFrame_.reset();
    self->previousGrid_.clear();
  });
}

void CameraStreamer::stopWithStatusOnSession(uint64_t generation,
                                             CameraState state,
                                             std::optional<std::string> message) {
  // A failure reported by a capture that has since been replaced or stopped changes nothing.
  if (!capture_ || (generation != 0 && generation != generation_))
    return;
  // Stops first, so the capture is already gone when onStopped hears of it. With no capture
  // running, onStopped is not called at all.
  stopCapture();
  if (onStopped)
    onStopped(state, std::move(message));
}

// Video queue -------------------------------------------------------------------------------

void CameraStreamer::handleFrame(const CameraFrame& frame) {
  if (!live_ || !frame.pixels)
    return;
  // Kept before pacing and skipping, so a photo shows the newest picture even if that one is never
  // encoded.
  lastFrame_ = frame.pixels;
  const double now = services_.videoQueue->now();

  if (now - lastLidCheck_ >= kCameraLidCheckPeriod) {
    lastLidCheck_ = now;
    if (services_.lidClosed && services_.lidClosed()) {
      // Posted, not waited for: the session queue may be inside a sync onto this queue, and
      // waiting here would deadlock both. The generation keeps the request from stopping a newer
      // capture.
      services_.sessionQueue->async([weak = weak_from_this(), generation = liveGeneration_] {
        if (auto self = weak.lock())
          self->stopWithStatusOnSession(generation, CameraState::lidClosed, std::nullopt);
      });
      return;
    }
  }
  if (now - lastMotionCheck_ >= kCameraMotionCheckPeriod) {
    lastMotionCheck_ = now;
    detectMotion(*frame.pixels, now);
  }
  // The tolerance absorbs timer jitter. Locally the wait is 0.9 x 33.3 = 30 ms, so a picture
  // arriving after 32 ms is still sent; remotely it is 60 ms, which passes every second picture of
  // a 30 fps camera.
  if (now - lastSentAt_ >= kCameraPacingTolerance * frameInterval_) {
    // A skipped picture leaves lastSentAt_ alone, so the next one is considered at once instead of
    // after another interval.
    if (shouldSkipFrame && shouldSkipFrame())
      return;
    lastSentAt_ = now;
    encodeFrame(frame.pixels, frame.presentationTime);
  }
}

void CameraStreamer::detectMotion(const PixelBuffer& picture, double now) {
  MotionGrid grid = motionGrid(picture);
  if (grid.empty())
    return;
  // Motion within 4 seconds of the last alert is dropped, not postponed.
  if (isMotion(changedMotionCells(previousGrid_, grid)) &&
      now - lastMotionAt_ > kCameraMotionMinimumGap) {
    lastMotionAt_ = now;
    if (onMotion)
      onMotion();
  }
  // Replaced at each check, alert or not, so the comparison is with the previous check and not
  // with a fixed background.
  previousGrid_ = std::move(grid);
}

void CameraStreamer::encodeFrame(const PixelBufferRef& picture, double presentationTime) {
  // The encoder is made on the first picture and remade when the picture size changes. If none can
  // be made, the next paced picture tries again.
  if (!encoder_ || encoderWidth_ != picture->width() || encoderHeight_ != picture->height()) {
    if (encoder_)
      encoder_->invalidate();
    encoder_ = makeEncoder(picture->width(), picture->height());
    if (!encoder_) {
      encoderWidth_ = encoderHeight_ = 0;
      return;
    }
    encoderWidth_ = picture->width();
    encoderHeight_ = picture->height();
    // A new encoder has no earlier picture to refer to, and the receiver needs its parameter sets,
    // which are passed on with a keyframe.
    forceKeyframe_ = true;
  }
  const bool keyframe = forceKeyframe_;
  forceKeyframe_ = false;
  encoder_->encode(
      picture, presentationTime, keyframe,
      [weak = weak_from_this()](int32_t status, std::shared_ptr<const EncodedSample> sample) {
        if (auto self = weak.lock())
          self->deliverEncoded(status, sample);
      });
}

std::unique_ptr<VideoEncoder> CameraStreamer::makeEncoder(int width, int height) {
  if (!services_.encoders)
    return nullptr;
  // Rounded because the reciprocal of a stored fraction need not come out as exactly 30 or 15.
  const int fps = int(std::lround(1.0 / frameInterval_));
  const EncoderSpecification attempts[] = {EncoderSpecification::lowLatencyHardware,
                                           EncoderSpecification::hardware,
                                           EncoderSpecification::none};
  // Tries the specifications in order and keeps the first encoder that is both created and
  // prepared; one that fails to prepare is invalidated before the next try.
  for (EncoderSpecification spec : attempts) {
    auto created = services_.encoders->create(width, height, spec);
    if (!created)
      continue;
    std::unique_ptr<VideoEncoder> encoder = std::move(created.value());
    EncoderProperties p;
    p.realTime = true;
    // Reordered pictures would have to wait for later ones, which adds delay to a live view.
    p.allowFrameReordering = false;
    p.profile = spec == EncoderSpecification::lowLatencyHardware ? H264Profile::constrainedHigh
                                                                 : H264Profile::high;
    p.averageBitrate = bitrate_;
    p.expectedFrameRate = fps;
    // Keyframes are at most 2 seconds apart by either limit: 60 pictures locally, 30 remotely.
    p.maxKeyframeInterval = 2 * fps;
    p.maxKeyframeIntervalDuration = 2;
    encoder->setProperties(p);
    if (encoder->prepareToEncode() != 0) {
      encoder->invalidate();
      continue;
    }
    return encoder;
  }
  return nullptr;
}

void CameraStreamer::deliverEncoded(int32_t status,
                                    const std::shared_ptr<const EncodedSample>& sample) {
  // A failed or dropped picture (no sample, no data) is simply not sent.
  if (status != 0 || !sample || !sample->data)
    return;
  const bool keyframe = !sample->notSync;
  // The parameter sets go out ahead of their keyframe, since a decoder needs them before it can
  // read it.
  if (keyframe && sample->sps && sample->pps && onFormat)
    onFormat(*sample->sps, *sample->pps);
  if (onFrame)
    onFrame(sample->data, keyframe);
}

}  // namespace tavlio
