// CameraViewing: the session's camera component. Serves cameraStart, cameraStop, cameraKeyframe
// and cameraPhoto, relays the streamer's status, format, frames and motion to the phone, and
// tells the computer's user who is watching. Routes, session hooks and every decision run on the
// server's queue; the streamer's hooks hop there (shouldSkipFrame answers on the video queue);
// the viewer callback runs on the main queue. Public operations may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/serial_queue.h"
#include "services/camera/camera_streamer.h"
#include "session/components.h"

namespace tavlio {

inline constexpr const char* kCameraUnnamedViewer = "A device";

struct CameraViewingDeps {
  std::shared_ptr<SerialQueue> serverQueue;  // "kestrow.net"
  std::shared_ptr<SerialQueue> mainQueue;
  std::shared_ptr<CameraStreamer> camera;
  // The live session's device name, and whether its transport is remote; server's queue.
  std::function<std::string()> deviceName;
  std::function<bool()> isRemote;
  // Where a photo goes (the files service's photo sending); any thread.
  std::function<void(std::optional<Bytes> jpeg)> sendPhoto;
  // The name of whoever watches, or nullopt once nobody does; main queue.
  std::function<void(std::optional<std::string> viewer)> onCameraViewer;
  // A start was refused for want of permission: the computer's user is told why; server's queue.
  std::function<void()> onPermissionNeeded;
};

class CameraViewing : public SessionComponent, public std::enable_shared_from_this<CameraViewing> {
 public:
  static std::shared_ptr<CameraViewing> create(CameraViewingDeps deps);

  // Once, after the server exists.
  void attach(std::shared_ptr<SessionOutput> output);

  void registerRoutes(RouteTable& routes) override;
  void sessionStarted(bool resumed) override;
  void connectionClosed() override;
  void sessionEnded() override;

  // The computer's user stopped the viewing: the phone is told who turned the camera off.
  // Nothing happens (and the phone hears nothing) when the phone neither watches nor waits for
  // the camera to start.
  void stopFromComputer();
  // Viewing is no longer allowed on this computer; like stopFromComputer otherwise.
  void viewingDisallowed();

  // Server's queue (for tests): the phone wants the camera; the viewer shown.
  bool cameraWanted() const { return cameraWanted_; }
  const std::optional<std::string>& cameraViewer() const { return cameraViewer_; }

 private:
  explicit CameraViewing(CameraViewingDeps deps);
  void install();
  bool isViewing() const { return cameraWanted_ || cameraViewer_.has_value(); }
  void cameraStart();
  void startResult(CameraState state, std::optional<std::string> message);
  void stopCameraViewing(std::optional<CameraState> state, std::optional<std::string> message);
  void sendStatus(CameraState state, std::optional<std::string> message);
  void tellViewer(std::optional<std::string> viewer);

  CameraViewingDeps deps_;
  std::shared_ptr<SessionOutput> output_;
  // Server's queue.
  bool live_ = false;
  bool cameraWanted_ = false;
  std::string pendingViewer_;  // the name taken at cameraStart
  std::optional<std::string> cameraViewer_;
};

}  // namespace tavlio
