/*
 * Connects the phone's camera requests to the streamer and carries the results back. A start moves
 * from the route to the streamer and returns as a start result, which sends the status and names
 * the viewer once the camera is live. Every stop passes through one method that withdraws the
 * wish, stops the streamer and clears the viewer. The flags for a live session and a wanted camera
 * are shared by these steps and decide whether late pictures and results still count.
 */
#include "services/camera/camera_viewing.h"

#include <utility>

#include "protocol/json_codec.h"
#include "protocol/payloads.h"

namespace tavlio {

std::shared_ptr<CameraViewing> CameraViewing::create(CameraViewingDeps deps) {
  std::shared_ptr<CameraViewing> viewing(new CameraViewing(std::move(deps)));
  // Installing the hooks needs weak_from_this, which is empty until a shared_ptr owns the object,
  // so this cannot happen in the constructor.
  viewing->install();
  return viewing;
}

CameraViewing::CameraViewing(CameraViewingDeps deps) : deps_(std::move(deps)) {}

void CameraViewing::attach(std::shared_ptr<SessionOutput> output) {
  output_ = std::move(output);
}

void CameraViewing::install() {
  std::weak_ptr<CameraViewing> weak = weak_from_this();
  // Moves a hook's work onto the server's queue and drops it if this object is gone. All hooks but
  // shouldSkipFrame use it, so a format posted before its keyframe is also sent before it.
  auto onServer = [weak, queue = deps_.serverQueue](auto work) {
    queue->async([weak, work = std::move(work)]() mutable {
      if (auto self = weak.lock())
        work(*self);
    });
  };
  CameraStreamer& camera = *deps_.camera;
  camera.onFormat = [onServer](Bytes sps, Bytes pps) {
    onServer([sps = std::move(sps), pps = std::move(pps)](CameraViewing& self) {
      if (!self.live_ || !self.output_)
        return;
      // A parameter set too long for the format's u16 lengths is not sent.
      if (auto payload = encodeVideoFormat(sps, pps))
        self.output_->send(MessageType::cameraFormat, std::move(*payload));
    });
  };
  camera.onFrame = [onServer](std::shared_ptr<const Bytes> unit, bool keyframe) {
    onServer([unit = std::move(unit), keyframe](CameraViewing& self) {
      // Checked when the work runs, not when it is posted, so frames still queued after a stop are
      // dropped.
      if (self.live_ && self.cameraWanted_ && self.output_)
        self.output_->sendVideoFrame(MessageType::cameraFrame, keyframe, unit);
    });
  };
  camera.onMotion = [onServer] {
    onServer([](CameraViewing& self) {
      if (self.live_ && self.cameraWanted_ && self.output_)
        self.output_->send(MessageType::cameraMotion, {});
    });
  };
  camera.onStopped = [onServer](CameraState state, std::optional<std::string> message) {
    onServer([state, message = std::move(message)](CameraViewing& self) mutable {
      self.stopCameraViewing(state, std::move(message));
    });
  };
  // Asked on the video queue: the output answers from the connection's own count.
  camera.shouldSkipFrame = [weak] {
    auto self = weak.lock();
    // Without an output nothing is skipped here; the frame is encoded and then dropped by the
    // onFrame hook.
    return self && self->output_ && self->output_->shouldSkipCameraFrame();
  };
}

void CameraViewing::registerRoutes(RouteTable& routes) {
  std::weak_ptr<CameraViewing> weak = weak_from_this();
  // Wraps an action so that a signal arriving outside a live session is ignored.
  auto route = [weak](void (*action)(CameraViewing&)) {
    return [weak, action] {
      auto self = weak.lock();
      if (self && self->live_)
        action(*self);
    };
  };
  routes.onSignal(MessageType::cameraStart, route([](CameraViewing& s) { s.cameraStart(); }));
  routes.onSignal(MessageType::cameraStop,
                  route([](CameraViewing& s) { s.stopCameraViewing(std::nullopt, std::nullopt); }));
  routes.onSignal(MessageType::cameraKeyframe,
                  route([](CameraViewing& s) { s.deps_.camera->requestKeyframe(); }));
  routes.onSignal(
      MessageType::cameraPhoto, route([](CameraViewing& s) {
        // The send function is copied into the callback, which runs on the video queue and so does
        // not touch this object. A missing photo is passed on as nullopt.
        s.deps_.camera->capturePhoto([send = s.deps_.sendPhoto](std::optional<Bytes> jpeg) {
          if (send)
            send(std::move(jpeg));
        });
      }));
}

void CameraViewing::sessionStarted(bool) {
  live_ = true;
}

void CameraViewing::connectionClosed() {
  stopCameraViewing(std::nullopt, std::nullopt);
  // Cleared so that a start still under way ends in startResult's give-up branch, which stops the
  // camera again.
  live_ = false;
}

void CameraViewing::sessionEnded() {
  stopCameraViewing(std::nullopt, std::nullopt);
  live_ = false;
}

void CameraViewing::stopFromComputer() {
  deps_.serverQueue->async([weak = weak_from_this()] {
    auto self = weak.lock();
    // Tested on the server's queue, where the viewing state lives, so a stop the phone sent just
    // before is taken into account.
    if (self && self->isViewing())
      self->stopCameraViewing(CameraState::failed, std::string(kCameraTurnedOffText));
  });
}

void CameraViewing::viewingDisallowed() {
  deps_.serverQueue->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && self->isViewing())
      self->stopCameraViewing(CameraState::turnedOffOnMac, std::nullopt);
  });
}

void CameraViewing::cameraStart() {
  std::string name = deps_.deviceName ? deps_.deviceName() : std::string();
  // Held as pending until the camera is live, so a refused start never names a viewer.
  pendingViewer_ = name.empty() ? kCameraUnnamedViewer : std::move(name);
  cameraWanted_ = true;
  sendStatus(CameraState::starting, std::nullopt);
  // An unset isRemote counts as local, which selects the larger picture and the higher bitrate.
  const bool remote = deps_.isRemote && deps_.isRemote();
  deps_.camera->start(remote, [weak = weak_from_this(), queue = deps_.serverQueue](
                                  CameraState state, std::optional<std::string> message) {
    queue->async([weak, state, message = std::move(message)]() mutable {
      if (auto self = weak.lock())
        self->startResult(state, std::move(message));
    });
  });
}

void CameraViewing::startResult(CameraState state, std::optional<std::string> message) {
  if (!cameraWanted_ || !live_) {
    // The phone gave up (or the session ended) while the camera started: stop it again.
    if (state == CameraState::live)
      deps_.camera->stop();
    return;
  }
  sendStatus(state, std::move(message));
  if (state == CameraState::needsPermission && deps_.onPermissionNeeded)
    deps_.onPermissionNeeded();
  if (state != CameraState::live) {
    // The wish ends with a failed start, so a later stop from the computer finds nothing to stop
    // unless a viewer is still shown.
    cameraWanted_ = false;
    return;
  }
  // A second cameraStart while watching gets another live status, but the viewer is neither
  // renamed nor announced again.
  if (!cameraViewer_) {
    cameraViewer_ = pendingViewer_;
    tellViewer(cameraViewer_);
  }
}

void CameraViewing::stopCameraViewing(std::optional<CameraState> state,
                                      std::optional<std::string> message) {
  // Withdrawn before the streamer is stopped, so a start result still on its way is not taken as a
  // success. When the streamer itself reported the stop, the call below finds no capture and does
  // nothing.
  cameraWanted_ = false;
  deps_.camera->stop();
  if (state && live_)
    sendStatus(*state, std::move(message));
  if (cameraViewer_) {
    // Announced only if a viewer was shown, so repeated stops, such as a closed connection
    // followed by the session's end, tell the user once.
    cameraViewer_.reset();
    tellViewer(std::nullopt);
  }
}

void CameraViewing::sendStatus(CameraState state, std::optional<std::string> message) {
  if (live_ && output_)
    output_->send(MessageType::cameraStatus, encodeRecord(CameraStatus{state, std::move(message)}));
}

void CameraViewing::tellViewer(std::optional<std::string> viewer) {
  if (!deps_.onCameraViewer)
    return;
  // The callback is copied into the job, so it still runs if this object is destroyed first.
  deps_.mainQueue->async(
      [callback = deps_.onCameraViewer, viewer = std::move(viewer)] { callback(viewer); });
}

}  // namespace tavlio
