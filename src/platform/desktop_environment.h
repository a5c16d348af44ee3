// DesktopEnvironment: the one factory of the platform services a host session uses. The host
// program is given one realisation (X11 on Linux, the simulated desktop in tests) and asks it for
// every service; nothing above src/platform names a realisation. A new desktop (Wayland, say) is
// one new DesktopEnvironment.
//
// Each call makes a new object (or, for the stores, opens one) and hands it over: the caller owns
// it, shared with the components it gives it to. A service the desktop does not have now gives
// null (or the error), and the host runs without the feature. Calls come from the main thread at
// start-up; what each object does later on which queue is in its own header.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/serial_queue.h"
#include "platform/accessibility.h"
#include "platform/app_catalog.h"
#include "platform/audio_capture.h"
#include "platform/camera.h"
#include "platform/curtains.h"
#include "platform/defaults_store.h"
#include "platform/desktop_permissions.h"
#include "platform/display_geometry.h"
#include "platform/display_layout.h"
#include "platform/displays.h"
#include "platform/dns_sd.h"
#include "platform/folders.h"
#include "platform/global_shortcut.h"
#include "platform/helper_service.h"
#include "platform/host_platform.h"
#include "platform/image_encoder.h"
#include "platform/input_events.h"
#include "platform/interface_addresses.h"
#include "platform/keychain.h"
#include "platform/lid_helper.h"
#include "platform/local_input_monitor.h"
#include "platform/login_item.h"
#include "platform/network.h"
#include "platform/network_changes.h"
#include "platform/pasteboard.h"
#include "platform/power_control.h"
#include "platform/power_status.h"
#include "platform/process_relaunch.h"
#include "platform/screen_capture.h"
#include "platform/session_activity.h"
#include "platform/video_encoder.h"
#include "platform/web_client.h"
#include "platform/webrtc.h"
#include "platform/windows.h"

namespace tavlio {

// The files' folders, and a line to tell the user when a stand-in is used for this run.
struct FoldersChoice {
  std::shared_ptr<Folders> folders;  // null: no private folder at all could be made
  std::string note;                  // empty, or which folder could not be made and what is used
};

class DesktopEnvironment {
 public:
  virtual ~DesktopEnvironment() = default;

  // The server's parts.
  // The settings; the error says why the store can't be used. Shared by the server and screen.
  virtual Result<std::shared_ptr<DefaultsStore>> defaultsStore() = 0;
  // The host identity's store; null when none is available.
  virtual std::shared_ptr<Keychain> keychain() = 0;
  // Listeners for the server, whose queue is `serverQueue`: their handlers run on the queue given
  // to listen(), which must be that one. Null when the realisation cannot drive that queue.
  virtual std::shared_ptr<NetworkListenerFactory> listenerFactory(
      std::shared_ptr<SerialQueue> serverQueue) = 0;
  // The DNS-SD advertisement; driven from the server's queue.
  virtual std::shared_ptr<DnsSdAdvertiser> dnsSdAdvertiser() = 0;
  // Host name, permissions, screen lock and notifications; any thread.
  virtual std::shared_ptr<HostPlatform> hostPlatform() = 0;

  // The screen.
  // The displays and the shaped virtual display; used on the main queue. Null: no display.
  virtual std::shared_ptr<Displays> displays() = 0;
  // Display bounds for the input queues; thread-safe. Null: no display.
  virtual std::shared_ptr<DisplayGeometry> displayGeometry() = 0;
  // Screen capture; its streams deliver on the capture queue given in their config.
  virtual std::shared_ptr<ScreenCaptureService> screenCapture() = 0;
  // H.264 encoders whose codecs run on `encodeQueue`; thread-safe.
  virtual std::shared_ptr<VideoEncoderFactory> videoEncoders(
      std::shared_ptr<SerialQueue> encodeQueue) = 0;
  // Sound capture; used from the audio queue.
  virtual std::shared_ptr<AudioCaptureFactory> audioCapture() = 0;
  // PNG snapshots; any thread.
  virtual std::shared_ptr<ImageEncoder> imageEncoder() = 0;
  // The main display and the displays' places; main queue. Null: the layout stays as it is.
  // A layout a previous run left changed is put back here.
  virtual std::shared_ptr<DisplayLayoutControl> displayLayout() = 0;
  // Curtains over the displays the phone does not use, their events read on `mainQueue`; used
  // there. Null: no curtains.
  virtual std::shared_ptr<Curtains> curtains(std::shared_ptr<SerialQueue> mainQueue) = 0;

  // Apps and windows.
  // The running apps and their windows; used on `mainQueue`, where app events are delivered.
  // Null: no window management (no window gestures, no app list).
  virtual std::shared_ptr<DesktopWindows> windows(std::shared_ptr<SerialQueue> mainQueue) = 0;
  // The installed apps' names and icons; main queue. Null: apps are named by their windows.
  virtual std::shared_ptr<AppCatalog> appCatalog() = 0;

  // Input, the clipboard and files.
  // Injected input; used on the server's queue. Null: the desktop takes no injected input.
  virtual std::shared_ptr<InputEventSink> inputSink() = 0;
  // The local user's pointer, for pointer sharing; delivers on the queue given to start().
  virtual std::shared_ptr<LocalInputMonitor> localInputMonitor() = 0;
  // Focus, probes and controls; used on the main queue.
  virtual std::shared_ptr<Accessibility> accessibility() = 0;
  // The applications' trees for one worker queue (window controls, menu actions), each call
  // answered within `callTimeout` seconds; used on that queue only. Null: no accessibility.
  virtual std::shared_ptr<AccessibleApps> accessibleApps(double callTimeout) = 0;
  // The clipboard; used on the main queue. Null: no clipboard.
  virtual std::shared_ptr<Pasteboard> pasteboard() = 0;
  // The standard and private folders; thread-safe.
  virtual FoldersChoice folders() = 0;

  // The desktop shell around the program.
  // Starting at login; used on the main queue. Null: this desktop cannot start programs at login.
  virtual std::shared_ptr<LoginItem> loginItem() = 0;
  // The disconnect shortcut, whose presses are posted to `mainQueue`. Null: no display.
  virtual std::shared_ptr<GlobalShortcut> disconnectShortcut(
      std::shared_ptr<SerialQueue> mainQueue) = 0;
  // Switches of the login session, posted to `mainQueue`. Null: not watched here.
  virtual std::shared_ptr<SessionActivity> sessionActivity(
      std::shared_ptr<SerialQueue> mainQueue) = 0;
  // What the first-run steps check; used on the main queue.
  virtual std::shared_ptr<DesktopPermissions> permissions() = 0;
  // Power, lid-closed mode and the process.
  // Battery, power source, lid, warmth and addresses; any thread. Null: none to report.
  virtual std::shared_ptr<PowerStatusProbes> powerStatus() = 0;
  // Holds against idle sleep and user activity; used on the main queue. Null: neither.
  virtual std::shared_ptr<PowerControl> powerControl() = 0;
  // The default sound output's mute; used on the main queue. Null: nothing to silence.
  virtual std::shared_ptr<SpeakerMute> speakerMute() = 0;
  // The lid-closed mode helper's client; calls may wait, made from a queue that may. Null: no
  // helper on this desktop.
  virtual std::shared_ptr<LidHelper> lidHelper() = 0;
  // The helper's installation and approval; used on the main queue. Null with lidHelper().
  virtual std::shared_ptr<HelperService> helperService() = 0;
  // Whether a debugger holds this process, and its restart; any thread.
  virtual std::shared_ptr<DebuggerProbe> debuggerProbe() = 0;
  virtual std::shared_ptr<Relauncher> relauncher() = 0;
  // The camera.
  // The camera; its captures deliver on the queue given to open(). Null: no camera support.
  virtual std::shared_ptr<CameraService> camera() = 0;
  // JPEG photos; any thread. Null: no photos.
  virtual std::shared_ptr<JpegEncoder> jpegEncoder() = 0;
  // Battery, power source, lid and addresses; any thread.
  // Reach from anywhere.
  // HTTPS and secure WebSockets, trusting the CA certificates in `extraCaFile` (empty: none)
  // besides the system's; thread-safe, each callback on the queue its call names. Null: none.
  virtual std::shared_ptr<WebClient> webClient(const std::string& extraCaFile) = 0;
  // WebRTC peer connections, each delivering on the queue it is made with, gathering ICE
  // candidates only on `iceLocalAddresses` (empty: on every interface). Null: no stack.
  virtual std::shared_ptr<PeerConnectionFactory> peerConnections(
      const std::vector<std::string>& iceLocalAddresses) = 0;
  // Network and wake changes (reach from anywhere reconnects then); null: none are told.
  virtual std::shared_ptr<NetworkChanges> networkChanges() = 0;
  // The interfaces' addresses (the tailnet address); any thread.
  virtual std::shared_ptr<InterfaceAddresses> interfaceAddresses() = 0;

  // Waits until what the services made here still have queued (screen locks, notifications) has
  // been tried; at exit, after the server and the components have stopped.
  virtual void drain() = 0;
};

}  // namespace tavlio
