// The start sequence of a session configuration, the mode arrangement and the end-of-session
// teardown of displays (main queue).
#include <cmath>

#include "protocol/json_codec.h"
#include "screen/display_math.h"
#include "screen/screen_session.h"

namespace tavlio {

namespace {

constexpr char kMainScreenNotice[] =
    "Showing your Mac's main screen. A screen shaped to your iPhone wasn't available.";
constexpr char kRetryNotice[] = "Your Mac couldn't start sharing its screen. Try reconnecting.";
constexpr char kPermissionNotice[] =
    "Allow Screen Recording for Tavlio on your Mac, then reopen Tavlio there.";

}  // namespace

// The hook is also called with false, so a configuration that lacks either flag lifts a mute left
// by an earlier one.
void ScreenSession::muteForPhone(const Plan& plan) {
  if (services_.peers.setOutputMuted)
    services_.peers.setOutputMuted(plan.silence && plan.config.soundOnPhone);
}

// Mirror mode runs straight through to the main display's stream. The other modes wait for a
// virtual display and continue in its callback. Whichever branch is taken, done is handed on or
// called, so a caller waiting on it is released.
void ScreenSession::runStartSequence(Plan plan, std::function<void()> done) {
  const ScreenPeers& peers = services_.peers;
  if (plan.config.screenMode == ScreenMode::mirror) {
    // The mode changes while the virtual display still exists, so an arrangement made by
    // onlyThisScreen is undone before release() below takes that display away.
    applyScreenMode(ScreenMode::mirror, services_.displays->mainDisplayID());
    if (peers.stopPointerSharing)
      peers.stopPointerSharing();
    if (observersInstalled_ && peers.removeActivationObservers)
      peers.removeActivationObservers();
    observersInstalled_ = false;
    if (peers.closePreview)
      peers.closePreview();
    setShapedDisplay(std::nullopt);
    virtualDisplay_->release();
    muteForPhone(plan);
    startMainDisplayStream(plan, std::move(done));
    return;
  }
  std::weak_ptr<ScreenSession> weak = weak_from_this();
  // The callback holds the session weakly, so a display that arrives late does not keep an ended
  // session alive; done still runs then.
  virtualDisplay_->ensureDisplay(
      plan.width, plan.height, plan.frameRate,
      [weak, plan, done = std::move(done)](std::optional<uint32_t> displayID) mutable {
        auto self = weak.lock();
        if (!self) {
          done();
          return;
        }
        // Without a virtual display the main one is streamed instead. The requested mode is not
        // applied, so no windows are gathered for a display that does not exist.
        if (!displayID) {
          self->startMainDisplayStream(plan, std::move(done));
          return;
        }
        const ScreenPeers& peers = self->services_.peers;
        const uint32_t d = *displayID;
        self->setShapedDisplay(d);
        self->applyScreenMode(plan.config.screenMode, d);
        if (plan.config.screenMode == ScreenMode::onlyThisScreen) {
          if (peers.stopPointerSharing)
            peers.stopPointerSharing();
        } else if (peers.startPointerSharing) {
          peers.startPointerSharing(d);
        }
        // The flag outlives a single configuration: a second run in a non-mirror mode does not
        // install the observers again. Switching to mirror or tearing down resets it.
        if (!self->observersInstalled_) {
          if (peers.installActivationObservers)
            peers.installActivationObservers(d);
          self->observersInstalled_ = true;
        }
        self->muteForPhone(plan);
        self->startShapedStream(plan, d, std::move(done));
      });
}

void ScreenSession::startShapedStream(const Plan& plan,
                                      uint32_t displayID,
                                      std::function<void()> done) {
  const Rect bounds = services_.displays->bounds(displayID).value_or(Rect{});
  // The job captures copies of the hook, the ID and the bounds, so it needs nothing from the
  // session when it runs later on the server queue.
  if (services_.peers.targetInput) {
    services_.serverQueue->async(
        [target = services_.peers.targetInput, displayID, bounds] { target(displayID, bounds); });
  }
  // The plan's size is in points. The scale turns it into the pixels to capture, while the
  // unscaled size goes along as the point size in StreamInfo.
  const double scale = services_.displays->backingScale();
  const PixelSize pixels{evenPixels(plan.width, scale), evenPixels(plan.height, scale)};
  startStream(plan, displayID, pixels, Size{double(plan.width), double(plan.height)}, true,
              std::move(done));
}

void ScreenSession::startMainDisplayStream(const Plan& plan, std::function<void()> done) {
  Displays& displays = *services_.displays;
  const uint32_t main = displays.mainDisplayID();
  const Rect bounds = displays.bounds(main).value_or(Rect{});
  double native = bounds.width * displays.backingScale();
  // The display mode's own pixel width wins over points times scale. With bounds 1440 wide and
  // scale 2 the product is 2880, but a mode reporting 2560 gives 2560; a missing or zero width
  // keeps the product.
  if (auto modeWidth = displays.currentModePixelWidth(main); modeWidth && *modeWidth > 0)
    native = *modeWidth;
  const PixelSize capture = mainDisplayCaptureSize(native, bounds);
  // In mirror mode the main screen is what was asked for, so the notice is sent only when this is
  // a fallback.
  if (plan.config.screenMode != ScreenMode::mirror)
    sendNotice(NoticeKind::shapedDisplayUnavailable, kMainScreenNotice);
  if (services_.peers.targetInput) {
    services_.serverQueue->async(
        [target = services_.peers.targetInput, main, bounds] { target(main, bounds); });
  }
  startStream(plan, main, capture, Size{bounds.width, bounds.height}, false, std::move(done));
}

void ScreenSession::startStream(const Plan& plan,
                                uint32_t displayID,
                                PixelSize pixels,
                                Size points,
                                bool shaped,
                                std::function<void()> done) {
  StreamSettings settings;
  settings.displayID = displayID;
  settings.pixelWidth = pixels.width;
  settings.pixelHeight = pixels.height;
  settings.framesPerSecond = plan.frameRate;
  settings.quality = plan.config.quality;
  settings.captureAudio = plan.config.soundOnPhone;
  StreamInfo info;
  info.pixelWidth = pixels.width;
  info.pixelHeight = pixels.height;
  info.pointWidth = points.width;
  info.pointHeight = points.height;
  info.framesPerSecond = plan.frameRate;
  info.isShapedDisplay = shaped;
  startWithRetries(settings, info, 0, std::move(done));
}

// Attempts count from 0 to kStartAttempts - 1. Each failure before the last schedules the next
// attempt on the main queue with the same settings and info, and done travels along, to be called
// once: on success, after the last failure, or when the session is gone.
void ScreenSession::startWithRetries(StreamSettings settings,
                                     StreamInfo info,
                                     int attempt,
                                     std::function<void()> done) {
  std::weak_ptr<ScreenSession> weak = weak_from_this();
  streamer_->start(settings, [weak, settings, info, attempt,
                              done = std::move(done)](Result<void, StreamerError> started) mutable {
    auto self = weak.lock();
    if (!self) {
      done();
      return;
    }
    if (started.ok()) {
      // Kept for restartAfterCaptureLoss, which repeats exactly these settings. The generation
      // goes up with each successful start, so a loss reported for an earlier stream no longer
      // matches.
      self->lastStarted_ = Started{settings, info};
      self->startGeneration_.fetch_add(1);
      self->sendRecord(MessageType::streamInfo, encodeRecord(info));
      done();
      return;
    }
    if (attempt == kStartAttempts - 1) {
      // With no host to ask, permission is assumed and the general retry notice is sent.
      const bool permitted = !self->services_.host || self->services_.host->canCaptureScreen();
      if (permitted)
        self->sendNotice(NoticeKind::info, kRetryNotice);
      else
        self->sendNotice(NoticeKind::screenRecordingMissing, kPermissionNotice);
      done();
      return;
    }
    self->services_.mainQueue->after(
        kStartRetryDelay, [weak, settings, info, attempt, done = std::move(done)]() mutable {
          auto self = weak.lock();
          if (!self) {
            done();
            return;
          }
          self->startWithRetries(settings, info, attempt + 1, std::move(done));
        });
  });
}

void ScreenSession::restartAfterCaptureLoss(uint64_t startGeneration, std::function<void()> done) {
  // Nothing to do once the session has ended or another stream has started since.
  bool live = false;
  {
    // The lock is held only for reading currentConfig_ and is released before the restart, which
    // calls into the streamer.
    std::lock_guard<std::mutex> lock(lock_);
    live = currentConfig_.has_value();
  }
  if (!live || !lastStarted_ || startGeneration_.load() != startGeneration) {
    done();
    return;
  }
  // Counting begins at 0 again, so a restart gets the full number of attempts.
  startWithRetries(lastStarted_->settings, lastStarted_->info, 0, std::move(done));
}

void ScreenSession::applyScreenMode(ScreenMode mode, uint32_t displayID) {
  const std::optional<ScreenMode> applied = appliedMode();
  // Applying the mode already in force does nothing, so a repeated configuration does not gather
  // the windows a second time.
  if (applied && *applied == mode)
    return;
  WindowArranger* arranger = services_.arranger.get();
  if (mode == ScreenMode::onlyThisScreen) {
    if (arranger) {
      arranger->makeMainDisplay(displayID);
      arranger->gatherWindows(displayID);
      arranger->showCurtains(displayID);
    }
  } else if (applied && *applied == ScreenMode::onlyThisScreen) {
    // Only onlyThisScreen rearranges anything, so leaving it is the one change between modes that
    // has something to undo.
    leaveArrangement();
  }
  setAppliedMode(mode);
}

void ScreenSession::leaveArrangement() {
  // Keep this order: the curtains, put up last, come down first, and the display origins return
  // before the windows are put back.
  if (WindowArranger* arranger = services_.arranger.get()) {
    arranger->removeCurtains();
    arranger->restoreOrigins();
    arranger->restoreWindows();
  }
}

void ScreenSession::tearDownDisplays() {
  const ScreenPeers& peers = services_.peers;
  if (peers.stopPointerSharing)
    peers.stopPointerSharing();
  if (observersInstalled_ && peers.removeActivationObservers)
    peers.removeActivationObservers();
  observersInstalled_ = false;
  if (peers.closePreview)
    peers.closePreview();
  // Runs before release(), so the windows are restored while the virtual display is still there.
  leaveArrangement();
  virtualDisplay_->release();
  setShapedDisplay(std::nullopt);
  // With no mode recorded, the next session applies its mode afresh instead of returning early in
  // applyScreenMode. Clearing lastStarted_ likewise leaves a late capture loss nothing to restart.
  setAppliedMode(std::nullopt);
  lastStarted_.reset();
}

}  // namespace tavlio
