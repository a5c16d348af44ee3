// The host's feature components on the real desktop: the screen (display selection, streaming,
// sound), input with pointer sharing and text focus, files and folders, the clipboard and the
// camera. Built on
// the main thread before the server, handed to it through HostServerDeps, and attached to its
// output once it exists.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/asio_queue.h"
#include "platform/defaults_store.h"
#include "platform/desktop_environment.h"
#include "platform/host_platform.h"
#include "server/host_server.h"

namespace tavlio {

class ScreenSession;
class FilesService;
class ClipboardSync;
class InputSession;
class CameraStreamer;
class CameraViewing;

class FeatureComponents {
 public:
  struct Queues {
    std::shared_ptr<SerialQueue> main;
    std::shared_ptr<SerialQueue> net;
  };
  // The platform services come from `desktop` (the settings and the host platform, shared with
  // the server, are given). Components whose platform is missing (no display, no input) are
  // left out and say so once on `log`.
  static std::unique_ptr<FeatureComponents> create(Queues queues,
                                                   DesktopEnvironment& desktop,
                                                   std::shared_ptr<DefaultsStore> defaults,
                                                   std::shared_ptr<HostPlatform> platform,
                                                   std::shared_ptr<WallClock> wallClock,
                                                   std::FILE* log);
  ~FeatureComponents();

  // Puts the components into the server's dependencies.
  void addTo(HostServerDeps& deps) const;
  // Gives each component the server's output; once, after the server exists.
  void attach(HostServer& server);
  // Files chosen on this computer, for the phone (any thread).
  void sendFiles(std::vector<std::string> paths);
  // The person at this computer ends the camera viewing (any thread).
  void stopCameraViewing();
  // "allowCameraViewing" was switched off (any thread): a viewing in progress ends.
  void cameraViewingDisallowed();
  // Why this user may not open the camera ("" when it may, or when there is none to check).
  std::string cameraAccessRefusal() const;
  // The camera component, null when the host runs without it.
  std::shared_ptr<CameraViewing> camera() const { return camera_; }
  // Stops the component queues (after the server has stopped).
  void stop();

 private:
  FeatureComponents() = default;
  static std::function<std::string()> deviceNameOf(FeatureComponents* self);
  std::shared_ptr<AsioQueue> captureQueue_;
  std::shared_ptr<AsioQueue> audioQueue_;
  std::shared_ptr<AsioQueue> encodeQueue_;
  std::shared_ptr<AsioQueue> listingQueue_;
  std::shared_ptr<AsioQueue> filesQueue_;  // "kestrow.files": every file read, write and move
  std::shared_ptr<AsioQueue> cameraSessionQueue_;
  std::shared_ptr<AsioQueue> cameraVideoQueue_;
  std::shared_ptr<AsioQueue> cameraEncodeQueue_;
  std::shared_ptr<ScreenSession> screen_;
  std::shared_ptr<InputSession> input_;
  std::shared_ptr<FilesService> files_;
  std::shared_ptr<ClipboardSync> clipboard_;
  std::shared_ptr<CameraService> cameraService_;
  std::shared_ptr<CameraStreamer> cameraStreamer_;
  std::shared_ptr<CameraViewing> camera_;
  std::weak_ptr<HostServer> server_;
};

}  // namespace tavlio
