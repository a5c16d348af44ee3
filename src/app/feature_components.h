// The host's feature components on the real desktop: the screen (display selection, streaming,
// sound), input with pointer sharing and text focus, files and folders, the clipboard, the
// camera, the window mover with the apps, window controls and app-menu actions, and the
// computer's power side (the status the phone sees, lid-closed mode, staying available, the
// session's activity and silence). Built on the main thread before the server, handed to it
// through HostServerDeps, and attached to its output once it exists. It also owns the hang
// watch, which the host starts once it runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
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
class LidKeeper;
class PowerSession;
class StayAvailablePolicy;
class HangWatch;
class CameraStreamer;
class CameraViewing;
class WindowMover;
class AppFollower;
class AppsService;
class WindowControlsService;
class AppActionsService;

class FeatureComponents {
 public:
  struct Queues {
    std::shared_ptr<SerialQueue> main;
    std::shared_ptr<SerialQueue> net;
    // Null: queues of the components' own, "kestrow.helper" for the lid-closed mode helper's
    // calls (which may wait) and "kestrow.hangwatch" for the hang watch.
    std::shared_ptr<SerialQueue> helper = nullptr;
    std::shared_ptr<SerialQueue> hangWatch = nullptr;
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
  // `listener` is told on the main queue who watches the camera (nullopt once nobody does),
  // besides the notification this computer shows. Set once, before the server starts.
  void setCameraViewerListener(std::function<void(std::optional<std::string>)> listener);
  // Stops the component queues (after the server has stopped).
  void stop();

  // Main queue. Starts the hang watch (not under a debugger): when the main queue stops
  // answering for more than 30 s a fresh copy of the host is started and this one exits.
  void startHangWatch();
  // The user's restart: a fresh copy starts once this process has ended; the caller then stops
  // the host normally.
  void relaunchAfterExit();
  // Main queue. Lid-closed mode: the user's switch and the line that explains it (empty when
  // this desktop has no power status).
  void setLidMode(bool on);
  std::string lidSummary() const;
  // Whether this desktop has lid-closed mode (it has the power status), and the user's switch.
  bool hasLidMode() const { return bool(lidKeeper_); }
  bool lidModeEnabled() const;
  // Main queue. The stay-available setting ("onPower", "always", "never"): stored and applied
  // when given; the one in force. Empty when this desktop cannot keep the computer awake.
  std::string stayAvailable(std::optional<std::string> mode);
  // Main queue. At the host's stop: the helper lets the computer sleep again.
  void terminatePower();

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
  std::shared_ptr<AsioQueue> windowControlsQueue_;  // "kestrow.windowcontrols"
  std::shared_ptr<AsioQueue> appActionsQueue_;      // "kestrow.appactions"
  std::shared_ptr<ScreenSession> screen_;
  std::shared_ptr<InputSession> input_;
  std::shared_ptr<FilesService> files_;
  std::shared_ptr<ClipboardSync> clipboard_;
  std::shared_ptr<AsioQueue> helperQueue_;     // "kestrow.helper", when none was given
  std::shared_ptr<AsioQueue> hangWatchQueue_;  // "kestrow.hangwatch", when none was given
  std::shared_ptr<SerialQueue> mainQueue_;
  std::shared_ptr<DefaultsStore> defaults_;
  std::shared_ptr<PowerStatusProbes> powerStatus_;
  std::shared_ptr<PowerControl> powerControl_;
  std::shared_ptr<LidKeeper> lidKeeper_;
  std::unique_ptr<StayAvailablePolicy> stayAvailable_;
  std::shared_ptr<PowerSession> power_;
  std::shared_ptr<DebuggerProbe> debugger_;
  std::shared_ptr<Relauncher> relauncher_;
  std::unique_ptr<HangWatch> hangWatch_;
  std::shared_ptr<CameraService> cameraService_;
  std::shared_ptr<CameraStreamer> cameraStreamer_;
  std::shared_ptr<CameraViewing> camera_;
  std::shared_ptr<WindowMover> mover_;     // main queue
  std::shared_ptr<AppFollower> follower_;  // main queue
  std::shared_ptr<AppsService> apps_;
  std::shared_ptr<DesktopWindows> windows_;  // main queue; the password-prompt check reads it
  std::shared_ptr<WindowControlsService> windowControls_;
  std::shared_ptr<AppActionsService> appActions_;
  std::weak_ptr<HostServer> server_;
  std::shared_ptr<std::function<void(std::optional<std::string>)>> viewerListener_ =
      std::make_shared<std::function<void(std::optional<std::string>)>>();
};

}  // namespace tavlio
