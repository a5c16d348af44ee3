/*
 * Runs a screen capture through an H.264 encoder, with optional sound, and hands the results to
 * callbacks. Starting and stopping happen on the control queue; a start first stops what is
 * running, then checks the display, builds the encoder and starts the stream. The capture queue
 * works with the encoder, the pacing and the bitrate figures: a sample passes through
 * handleScreenSample to encodeFrame, and the encoder's output both goes to the callbacks and asks
 * the stream for another frame. Stream generations keep reports of replaced streams out, and frame
 * generations end outdated refine passes.
 */
#include "screen/screen_streamer.h"

#include <algorithm>
#include <utility>

#include "screen/stream_math.h"

namespace tavlio {

// The clock reads use the member services_, as the parameter has already been moved from, so
// services_ has to be declared before these two fields.
ScreenStreamer::ScreenStreamer(ScreenStreamerServices services)
    : services_(std::move(services)),
      windowStart_(services_.captureQueue->now()),
      lastEncoderOutput_(services_.captureQueue->now()) {}

// Touches the members without a queue hop: blocks still queued hold either a weak pointer, which
// no longer locks, or a strong one, which would have kept the streamer alive.
ScreenStreamer::~ScreenStreamer() {
  if (encoder_)
    encoder_->invalidate();
  if (audioCapture_)
    audioCapture_->stop();
}

std::optional<StreamSettings> ScreenStreamer::settings() const {
  std::lock_guard<std::mutex> lock(settingsLock_);
  return settings_;
}

// ---- start and stop (control queue) ----

void ScreenStreamer::start(StreamSettings settings, StartDone done) {
  // The strong pointer keeps the streamer alive until the control queue has run the request. It
  // requires that a shared_ptr owns the streamer.
  auto self = shared_from_this();
  services_.controlQueue->async([self, settings, done = std::move(done)]() mutable {
    self->startOnControl(settings, std::move(done));
  });
}

void ScreenStreamer::stop(std::function<void()> done) {
  auto self = shared_from_this();
  services_.controlQueue->async(
      [self, done = std::move(done)]() mutable { self->stopOnControl(std::move(done)); });
}

// Also the first step of a start. Both routes end in finish: directly when there is no stream, or
// after the stream has confirmed its stop.
void ScreenStreamer::stopOnControl(std::function<void()> done) {
  auto finish = [self = shared_from_this(), done = std::move(done)]() {
    {
      // The settings go first. rebuildEncoder is reached only while they are present, so a late
      // frame cannot create a new encoder after the old one is removed below.
      std::lock_guard<std::mutex> lock(self->settingsLock_);
      self->settings_.reset();
    }
    // Waits for the capture queue, so done runs only when the encoder is gone. Pending frames are
    // completed before the encoder is invalidated.
    self->services_.captureQueue->sync([&] {
      self->captureStream_.reset();
      if (self->encoder_) {
        self->encoder_->completeFrames();
        self->encoder_->invalidate();
        self->encoder_.reset();
      }
    });
    if (done)
      done();
  };
  if (audioCapture_) {
    audioCapture_->stop();
    audioCapture_.reset();
  }
  if (!stream_) {
    finish();
    return;
  }
  // The stream stays alive until its stop completes; a late frame finds no encoder.
  runningStream_.store(0);
  std::shared_ptr<CaptureStream> stream = std::move(stream_);
  auto control = services_.controlQueue;
  // The reply returns to the control queue before finish runs, because finish and the start that
  // may follow it belong there. An error from the stop is ignored: the clean-up is the same.
  stream->stopCapture([stream, control, finish](std::optional<CaptureError>) mutable {
    control->async([stream, finish] { finish(); });
  });
}

void ScreenStreamer::failStart(StartDone& done, StreamerError error) {
  if (done)
    done(unexpected(std::move(error)));
}

void ScreenStreamer::startOnControl(StreamSettings settings, StartDone done) {
  // The steps between hold weak pointers, so a start in progress does not keep the streamer alive.
  // If the streamer goes away first, the start ends without calling done.
  stopOnControl([weak = weak_from_this(), settings, done = std::move(done)]() mutable {
    auto self = weak.lock();
    if (!self)
      return;
    self->services_.capture->shareableDisplays(
        [weak, settings,
         done = std::move(done)](Result<std::vector<uint32_t>, CaptureError> displays) mutable {
          auto self = weak.lock();
          if (!self)
            return;
          // Returns to the control queue, as continueStart works with the control-side fields.
          // From here the strong pointer keeps the streamer alive for the queued block.
          self->services_.controlQueue->async(
              [self, settings, displays = std::move(displays), done = std::move(done)]() mutable {
                if (!displays.ok()) {
                  self->failStart(done, {StreamerError::Kind::captureFailed, displays.error().code,
                                         displays.error().message});
                  return;
                }
                self->continueStart(settings, std::move(displays.value()), std::move(done));
              });
        });
  });
}

void ScreenStreamer::continueStart(StreamSettings settings,
                                   std::vector<uint32_t> displays,
                                   StartDone done) {
  // Checked before anything is built, so a display that has disappeared leaves neither encoder nor
  // stream behind.
  if (std::find(displays.begin(), displays.end(), settings.displayID) == displays.end()) {
    failStart(done, {StreamerError::Kind::displayNotFound, 0, {}});
    return;
  }
  const int fps = effectiveFrameRate(settings.framesPerSecond, settings.quality);
  CaptureConfig config;
  config.displayID = settings.displayID;
  config.width = settings.pixelWidth;
  config.height = settings.pixelHeight;
  // At 60 frames a second the interval is about 0.0167 s. The lower bound of 1 prevents a division
  // by zero.
  config.minimumFrameInterval = 1.0 / std::max(fps, 1);
  config.queueDepth = 5;
  config.showsCursor = true;
  const double bitrate =
      initialBitrate(fps, settings.pixelWidth, settings.pixelHeight, settings.quality);

  // The encoder is made and installed before the stream exists, so the stream's first sample
  // already finds it.
  auto made = makeEncoder(settings.pixelWidth, settings.pixelHeight, fps, bitrate);
  if (!made.ok()) {
    failStart(done, made.error());
    return;
  }
  // Resets everything the capture queue keeps about the previous stream in one block, so no sample
  // sees a mix of old and new values. The forced keyframe lets the phone decode from the first
  // frame, and the fresh times keep the pause between streams from counting as an encoder stall.
  services_.captureQueue->sync([&] {
    if (encoder_)
      encoder_->invalidate();
    encoder_ = std::move(made.value());
    captureStream_.reset();
    forceKeyframe_ = true;
    targetBitrate_ = currentBitrate_ = bitrate;
    skippedThisWindow_ = 0;
    windowStart_ = lastEncoderOutput_ = services_.captureQueue->now();
    encodesInFlight_ = 0;
    pacing_ = {};
  });
  // Makes the new stream's first usable sound sample announce its format again.
  services_.audioQueue->sync([&] { sentAudioFormat_ = false; });

  auto stream = services_.capture->makeStream(config);
  if (!stream.ok()) {
    failStart(done,
              {StreamerError::Kind::captureFailed, stream.error().code, stream.error().message});
    return;
  }
  std::shared_ptr<CaptureStream> s(std::move(stream.value()));
  std::weak_ptr<ScreenStreamer> weak = weak_from_this();
  auto added = s->addScreenOutput(services_.captureQueue, [weak](const ScreenSample& sample) {
    if (auto self = weak.lock())
      self->handleScreenSample(sample);
  });
  if (!added.ok()) {
    failStart(done,
              {StreamerError::Kind::captureFailed, added.error().code, added.error().message});
    return;
  }
  // Only the stream that is running reports: one that is being stopped or replaced has done
  // its part.
  const uint64_t generation = ++streamGeneration_;
  // A frame the encoder could not take next (one encoding, one waiting) is not even grabbed,
  // and one to follow the frame being encoded is grabbed only so late that it is ready as the
  // encoder comes free; a stalled encoder stops holding frames back once it counts as stuck, so
  // the next frame rebuilds it.
  s->readyForFrame = [weak] {
    auto self = weak.lock();
    return self && self->readyForFrame();
  };
  s->onStopped = [weak, generation](CaptureError error) {
    if (auto self = weak.lock())
      if (self->runningStream_.load() == generation && self->onStopped)
        self->onStopped(std::move(error));
  };
  // Sound is an extra: where the computer has no sound server the picture still goes out.
  std::unique_ptr<AudioCapture> audio;
  if (settings.captureAudio && services_.audio) {
    auto madeAudio = services_.audio->makeCapture();
    if (madeAudio.ok())
      audio = std::move(madeAudio.value());
  }
  auto control = services_.controlQueue;
  auto audioShared = std::shared_ptr<AudioCapture>(std::move(audio));
  // The callback holds the stream strongly. Until stream_ is set below, nothing else here owns it,
  // and it would be destroyed on return from this method.
  s->startCapture([weak, s, audioShared, settings, control, generation,
                   done = std::move(done)](Result<void, CaptureError> started) mutable {
    control->async(
        [weak, s, audioShared, settings, started, generation, done = std::move(done)]() mutable {
          auto self = weak.lock();
          if (!self)
            return;
          // stream_ and settings_ are still unset here, so a failed start leaves no stream marked
          // as running.
          if (!started.ok()) {
            self->failStart(done, {StreamerError::Kind::captureFailed, started.error().code,
                                   started.error().message});
            return;
          }
          if (audioShared) {
            AudioCaptureConfig audioConfig;  // 48 kHz, 2 channels, own process excluded
            auto audioStarted = audioShared->start(audioConfig, self->services_.audioQueue,
                                                   [weak](AudioSampleRef sample) {
                                                     if (auto self = weak.lock(); self && sample)
                                                       self->handleAudioSample(*sample);
                                                   });
            if (!audioStarted.ok())
              audioShared.reset();  // video without sound
          }
          // The stream counts as running only after its start has succeeded. Until the generation
          // is stored, its onStopped reports are dropped, and a failed start is told through done
          // alone.
          self->stream_ = s;
          self->runningStream_.store(generation);
          // Set on the capture queue, where encoderOutput and the pacing wake-up read it. It is a
          // weak reference; stream_ is the owner.
          self->services_.captureQueue->async([weak, s] {
            if (auto self = weak.lock())
              self->captureStream_ = s;
          });
          self->audioCapture_ = audioShared;
          {
            // Stored before done is called, so a caller reading settings() from done finds the new
            // values.
            std::lock_guard<std::mutex> lock(self->settingsLock_);
            self->settings_ = settings;
          }
          if (done)
            done({});
        });
  });
}

// Tries three kinds of encoder from the most specific to the least and returns the first that can
// be created and prepared. If none can, the error carries the status of the last failure.
Result<std::unique_ptr<VideoEncoder>, StreamerError> ScreenStreamer::makeEncoder(int width,
                                                                                 int height,
                                                                                 int frameRate,
                                                                                 double bitrate) {
  const EncoderSpecification attempts[] = {EncoderSpecification::lowLatencyHardware,
                                           EncoderSpecification::hardware,
                                           EncoderSpecification::none};
  int32_t lastStatus = -1;
  for (EncoderSpecification spec : attempts) {
    auto created = services_.encoders->create(width, height, spec);
    if (!created.ok()) {
      lastStatus = created.error();
      continue;
    }
    std::unique_ptr<VideoEncoder> encoder = std::move(created.value());
    EncoderProperties p;
    p.realTime = true;
    p.allowFrameReordering = false;
    p.profile = spec == EncoderSpecification::lowLatencyHardware ? H264Profile::constrainedHigh
                                                                 : H264Profile::high;
    p.averageBitrate = int64_t(bitrate);
    p.expectedFrameRate = frameRate;
    // At 60 frames a second this is 300 frames. The duration limit covers screens that deliver
    // fewer frames than expected, where 300 frames would take much longer than five seconds.
    p.maxKeyframeInterval = 5 * frameRate;
    p.maxKeyframeIntervalDuration = 5;
    encoder->setProperties(p);
    // An encoder that cannot be prepared would lose every frame: try the next kind instead.
    if (int32_t status = encoder->prepareToEncode(); status != 0) {
      encoder->invalidate();
      lastStatus = status;
      continue;
    }
    return encoder;
  }
  return unexpected(StreamerError{StreamerError::Kind::encoderFailed, lastStatus, {}});
}

void ScreenStreamer::requestKeyframe() {
  services_.captureQueue->async([weak = weak_from_this()] {
    if (auto self = weak.lock())
      self->forceKeyframe_ = true;
  });
}

// Takes a reference to the buffer under the lock and encodes the PNG outside it, so a slow
// conversion does not block the capture queue storing its next frame.
std::optional<Bytes> ScreenStreamer::pngSnapshot() {
  PixelBufferRef buffer;
  {
    std::lock_guard<std::mutex> lock(snapshotLock_);
    buffer = snapshotBuffer_;
  }
  if (!buffer || !services_.images)
    return std::nullopt;
  return services_.images->png(*buffer);
}

ScreenStreamer::Counters ScreenStreamer::counters() {
  Counters c;
  // All the values are read in one block on the capture queue, so they belong to the same moment.
  services_.captureQueue->sync([&] {
    c.hasEncoder = encoder_ != nullptr;
    c.forceKeyframe = forceKeyframe_;
    c.targetBitrate = targetBitrate_;
    c.currentBitrate = currentBitrate_;
    c.skippedThisWindow = skippedThisWindow_;
    c.encodesInFlight = encodesInFlight_;
    c.frameGeneration = frameGeneration_;
    c.refinePasses = refinePasses_;
  });
  return c;
}

// ---- video path (capture queue) ----

bool ScreenStreamer::readyForFrame() {
  const double now = services_.captureQueue->now();
  bool ready;
  // An idle encoder takes a frame at once, without waiting for a start time.
  if (now - lastEncoderOutput_ > kEncoderStallSeconds || encodesInFlight_ == 0) {
    ready = true;
  } else if (encodesInFlight_ >= kEncoderBacklog) {
    ready = false;  // the encoder's output brings the frame back (encoderOutput)
  } else {
    // One frame is being encoded and there is room for one more. The start time comes from the
    // encode times and capture leads measured so far.
    const double at = captureStartFor(pacing_);
    ready = now >= at;
    // One wake-up at a time is enough. Its block clears the field before asking the stream again,
    // so that this question can schedule another.
    if (!ready && !pacing_.wakeup) {
      // Nothing else would ask again before the encoder is done: come back for the frame then.
      pacing_.wakeup = services_.captureQueue->after(at - now, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
          return;
        self->pacing_.wakeup.reset();
        if (auto stream = self->captureStream_.lock())
          stream->frameWanted();
      });
    }
  }
  // The time of the grant is kept so that handleScreenSample can measure how long the capture
  // took.
  if (ready)
    pacing_.grantedAt = now;
  return ready;
}

void ScreenStreamer::handleScreenSample(const ScreenSample& sample) {
  if (sample.status != FrameStatus::complete || !sample.pixels)
    return;
  // Cleared after use, so a sample that arrives without a new grant does not distort the measured
  // lead.
  if (pacing_.grantedAt) {
    noteCaptureLead(pacing_, services_.captureQueue->now() - *pacing_.grantedAt);
    pacing_.grantedAt.reset();
  }
  const PixelBufferRef& buffer = sample.pixels;
  // The preview and the snapshot take the frame before the skip test, so they stay current while
  // the connection is too slow for the phone to get it.
  if (onPreviewFrame)
    onPreviewFrame(buffer);
  {
    std::lock_guard<std::mutex> lock(snapshotLock_);
    snapshotBuffer_ = buffer;
  }
  const double now = services_.captureQueue->now();
  adaptBitrate(now);
  // settings() is empty before a start has completed and once a stop is cleaning up; a rebuild
  // then would leave an encoder that belongs to no stream.
  if (encodesInFlight_ > 0 && now - lastEncoderOutput_ > kEncoderStallSeconds && settings())
    rebuildEncoder();
  // A frame due as a keyframe is sent even when the output asks for skipping, since the phone may
  // be unable to decode without it. The skip count is what adaptBitrate judges the connection by.
  if (!forceKeyframe_ && shouldSkipFrame && shouldSkipFrame()) {
    skippedThisWindow_ += 1;
    return;
  }
  if (!encoder_)
    return;
  encodeFrame(buffer, sample.presentationTime);
  lastPixelBuffer_ = buffer;
  // The new number ends refine passes still scheduled for the previous picture.
  frameGeneration_ += 1;
  refinePasses_ = 0;
  scheduleRefine(frameGeneration_, 0);
}

// Called for arriving samples, not by a timer, so a window can last longer than
// kAdaptWindowSeconds on a still screen. Skips are counted per window and start again from zero.
void ScreenStreamer::adaptBitrate(double now) {
  if (now - windowStart_ < kAdaptWindowSeconds || !encoder_)
    return;
  const double before = currentBitrate_;
  const auto stored = settings();
  currentBitrate_ = adaptedBitrate(before, targetBitrate_, skippedThisWindow_,
                                   bitrateFloor(stored ? &*stored : nullptr));
  if (std::abs(currentBitrate_ - before) > kBitrateChangeThreshold)
    encoder_->setAverageBitrate(int64_t(currentBitrate_));
  skippedThisWindow_ = 0;
  windowStart_ = now;
}

void ScreenStreamer::rebuildEncoder() {
  if (encoder_) {
    encoder_->invalidate();
    encoder_.reset();
  }
  // The new encoder starts at the adapted bitrate, so a rebuild does not undo what was learnt
  // about the connection.
  if (const auto s = settings()) {
    // The stored frame rate, without the dataSaver cap applied at start.
    auto made = makeEncoder(s->pixelWidth, s->pixelHeight, s->framesPerSecond, currentBitrate_);
    if (made.ok())
      encoder_ = std::move(made.value());
  }
  // Frames given to the old encoder no longer count, and the stall clock starts afresh. The
  // keyframe is needed because the new encoder shares no earlier pictures with the phone's
  // decoder.
  encodesInFlight_ = 0;
  lastEncoderOutput_ = services_.captureQueue->now();
  forceKeyframe_ = true;
  pacing_.encodingSince = lastEncoderOutput_;
}

void ScreenStreamer::encodeFrame(const PixelBufferRef& buffer, double presentationTime) {
  if (!encoder_)
    return;
  const bool keyframe = forceKeyframe_;
  forceKeyframe_ = false;
  // The encode time starts here only when the encoder is idle. For a frame that has to wait,
  // encoderOutput sets the start when the frame before it is done.
  if (encodesInFlight_ == 0)
    pacing_.encodingSince = services_.captureQueue->now();
  encodesInFlight_ += 1;
  std::weak_ptr<ScreenStreamer> weak = weak_from_this();
  const int32_t status =
      encoder_->encode(buffer, presentationTime, keyframe,
                       [weak](int32_t status, std::shared_ptr<const EncodedSample> sample) {
                         if (auto self = weak.lock())
                           self->encoderOutput(status, sample);
                       });
  // A refused frame comes off the count at once; left in, it would hold back later frames as if
  // the encoder were busy.
  if (status != 0)
    encodesInFlight_ = std::max(encodesInFlight_ - 1, 0);
}

void ScreenStreamer::encoderOutput(int32_t status,
                                   const std::shared_ptr<const EncodedSample>& sample) {
  // Only the bookkeeping moves to the capture queue, which owns these fields. The encoded data is
  // delivered directly below and does not wait for that queue. The bookkeeping runs for failed
  // frames too, as they also free a place in the encoder.
  services_.captureQueue->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      // An output of a replaced encoder can arrive after the count was reset, so the count stops
      // at zero.
      self->encodesInFlight_ = std::max(self->encodesInFlight_ - 1, 0);
      const double now = self->services_.captureQueue->now();
      noteEncodeTime(self->pacing_, now - self->pacing_.encodingSince);
      self->pacing_.encodingSince = now;  // the waiting frame, if any, is encoded from now
      self->lastEncoderOutput_ = now;
      // readyForFrame may have refused a frame while the encoder was busy; this makes the stream
      // ask again.
      if (auto stream = self->captureStream_.lock())
        stream->frameWanted();
    }
  });
  if (status == 0 && sample)
    deliverEncoded(*sample);
}

void ScreenStreamer::deliverEncoded(const EncodedSample& sample) {
  if (!sample.data)
    return;
  const bool keyframe = !sample.notSync;
  // The parameter sets go out before their keyframe, because a decoder needs them to read it.
  if (keyframe && sample.sps && sample.pps && onFormat)
    onFormat(*sample.sps, *sample.pps);
  if (onFrame)
    onFrame(sample.data, keyframe);
}

// Encodes the last picture again while no newer one has been encoded, so a still screen gets
// sharper. Two limits apply: refinePasses_ counts the repeats encoded, and attempt counts the
// timer checks. A check that finds the output congested uses up an attempt but no pass, so the
// rescheduling ends even if the congestion does not.
void ScreenStreamer::scheduleRefine(int64_t generation, int attempt) {
  services_.captureQueue->after(
      kRefineDelaySeconds, [weak = weak_from_this(), generation, attempt] {
        auto self = weak.lock();
        if (!self)
          return;
        if (generation != self->frameGeneration_ || self->refinePasses_ >= kMaxRefinePasses ||
            attempt >= kMaxRefineChecks)
          return;
        if (!self->lastPixelBuffer_ || !self->encoder_)
          return;
        if (self->shouldSkipFrame && self->shouldSkipFrame()) {
          self->scheduleRefine(generation, attempt + 1);
          return;
        }
        self->refinePasses_ += 1;
        // The repeat gets the current time, as the picture's own time has already been used for
        // its first encoding.
        self->encodeFrame(self->lastPixelBuffer_, self->services_.captureQueue->now());
        self->scheduleRefine(generation, attempt + 1);
      });
}

// ---- sound path (audio queue) ----

void ScreenStreamer::handleAudioSample(const AudioSample& sample) {
  // Samples that are not 32-bit float are dropped before the format is announced, so the announced
  // rate comes from a sample of the accepted kind.
  const AudioStreamDescription& d = sample.description;
  if (!d.isFloat || d.bitsPerChannel != 32)
    return;
  if (!sentAudioFormat_) {
    sentAudioFormat_ = true;
    if (onAudioFormat)
      onAudioFormat(AudioFormat{d.sampleRate, 2});
  }
  // A sample that cannot be converted is left out, and the sound goes on with the next one.
  auto converted = convertAudio(sample);
  if (converted && onAudio)
    onAudio(std::move(*converted));
}

}  // namespace tavlio
