// SimDesktopEnvironment: the simulated desktop, every service in memory. Its knobs are the
// simulated objects themselves: each call hands out the object in the matching member, so a
// test reaches the same object to drive it (deliver a frame, change the pasteboard, fail the
// encoder) or replaces it, or sets it to null to run without that service, before the parts
// that use it are built. Single-threaded (test thread), like the objects it holds.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_environment.h"
#include "platform/sim/anywhere/sim_web_client.h"
#include "platform/sim/anywhere/sim_webrtc.h"
#include "platform/sim/camera/sim_camera.h"
#include "platform/sim/files/sim_folders.h"
#include "platform/sim/input/sim_accessibility.h"
#include "platform/sim/input/sim_input_sink.h"
#include "platform/sim/input/sim_local_input_monitor.h"
#include "platform/sim/memory_defaults_store.h"
#include "platform/sim/memory_keychain.h"
#include "platform/sim/pasteboard/sim_pasteboard.h"
#include "platform/sim/power/sim_lid_helper.h"
#include "platform/sim/power/sim_power_control.h"
#include "platform/sim/power/sim_power_status.h"
#include "platform/sim/process/sim_process.h"
#include "platform/sim/screen/sim_audio_capture.h"
#include "platform/sim/screen/sim_display_geometry.h"
#include "platform/sim/screen/sim_displays.h"
#include "platform/sim/screen/sim_image_encoder.h"
#include "platform/sim/screen/sim_screen_capture.h"
#include "platform/sim/screen/sim_video_encoder.h"
#include "platform/sim/shell/sim_shell.h"
#include "platform/sim/sim_dns_sd.h"
#include "platform/sim/sim_host_platform.h"
#include "platform/sim/sim_network.h"
#include "platform/sim/windows/sim_app_catalog.h"
#include "platform/sim/windows/sim_curtains.h"
#include "platform/sim/windows/sim_display_layout.h"
#include "platform/sim/windows/sim_windows.h"

namespace tavlio {

class SimDesktopEnvironment : public DesktopEnvironment {
 public:
  SimDesktopEnvironment();
  ~SimDesktopEnvironment() override;

  Result<std::shared_ptr<DefaultsStore>> defaultsStore() override;
  std::shared_ptr<Keychain> keychain() override { return keychainStore; }
  // Any queue: the simulated listeners deliver on the queue given to listen().
  std::shared_ptr<NetworkListenerFactory> listenerFactory(
      std::shared_ptr<SerialQueue> serverQueue) override;
  std::shared_ptr<DnsSdAdvertiser> dnsSdAdvertiser() override { return dnsSd; }
  std::shared_ptr<HostPlatform> hostPlatform() override { return platform; }
  std::shared_ptr<Displays> displays() override { return displayList; }
  std::shared_ptr<DisplayGeometry> displayGeometry() override;
  std::shared_ptr<ScreenCaptureService> screenCapture() override { return capture; }
  // Notes the queue in `encodeQueues` (the simulated encoders run inline).
  std::shared_ptr<VideoEncoderFactory> videoEncoders(
      std::shared_ptr<SerialQueue> encodeQueue) override;
  std::shared_ptr<AudioCaptureFactory> audioCapture() override { return audio; }
  std::shared_ptr<ImageEncoder> imageEncoder() override { return images; }
  std::shared_ptr<DisplayLayoutControl> displayLayout() override { return layout; }
  // A SimCurtains over the simulated displays (null when hasCurtains is false); the last one
  // made is kept in lastCurtains.
  std::shared_ptr<Curtains> curtains(std::shared_ptr<SerialQueue> mainQueue) override;
  // Notes the queue in `windowsQueue`.
  std::shared_ptr<DesktopWindows> windows(std::shared_ptr<SerialQueue> mainQueue) override;
  std::shared_ptr<AppCatalog> appCatalog() override { return catalog; }
  // The sink's posted moves reach `monitor`, as on a real desktop.
  std::shared_ptr<InputEventSink> inputSink() override;
  std::shared_ptr<LocalInputMonitor> localInputMonitor() override { return monitor; }
  std::shared_ptr<Accessibility> accessibility() override { return accessibilityTree; }
  // Notes the timeout in `appsCallTimeouts`; every caller gets the one `apps`.
  std::shared_ptr<AccessibleApps> accessibleApps(double callTimeout) override {
    appsCallTimeouts.push_back(callTimeout);
    return apps;
  }
  std::shared_ptr<Pasteboard> pasteboard() override { return pasteboardStore; }
  FoldersChoice folders() override { return {folderTree, foldersNote}; }
  std::shared_ptr<LoginItem> loginItem() override { return login; }
  // The simulated shortcut and session report inline, whatever queue is given.
  std::shared_ptr<GlobalShortcut> disconnectShortcut(std::shared_ptr<SerialQueue>) override {
    return shortcut;
  }
  std::shared_ptr<SessionActivity> sessionActivity(std::shared_ptr<SerialQueue>) override {
    return session;
  }
  std::shared_ptr<DesktopPermissions> permissions() override { return access; }
  std::shared_ptr<PowerStatusProbes> powerStatus() override { return power; }
  std::shared_ptr<PowerControl> powerControl() override { return powerHolds; }
  std::shared_ptr<SpeakerMute> speakerMute() override { return speaker; }
  std::shared_ptr<LidHelper> lidHelper() override { return helper; }
  std::shared_ptr<HelperService> helperService() override { return helperUnits; }
  std::shared_ptr<DebuggerProbe> debuggerProbe() override { return debugger; }
  std::shared_ptr<Relauncher> relauncher() override { return relaunches; }
  std::shared_ptr<CameraService> camera() override { return cameraDevice; }
  std::shared_ptr<JpegEncoder> jpegEncoder() override { return photos; }
  // Notes the CA file in `caFile`.
  std::shared_ptr<WebClient> webClient(const std::string& extraCaFile) override {
    caFile = extraCaFile;
    return web;
  }
  std::shared_ptr<PeerConnectionFactory> peerConnections(const std::vector<std::string>&) override {
    return peers;
  }
  std::shared_ptr<NetworkChanges> networkChanges() override { return changes; }
  std::shared_ptr<InterfaceAddresses> interfaceAddresses() override { return interfaces; }
  // The simulated services finish every request when it is made.
  void drain() override { ++drains; }

  // Knobs: the objects handed out.
  std::shared_ptr<MemoryDefaultsStore> defaults = std::make_shared<MemoryDefaultsStore>();
  std::optional<std::string> defaultsError;  // set: defaultsStore() fails with it
  std::shared_ptr<MemoryKeychain> keychainStore = std::make_shared<MemoryKeychain>();
  std::shared_ptr<SimListenerFactory> network = std::make_shared<SimListenerFactory>();
  std::shared_ptr<SimDnsSd> dnsSd = std::make_shared<SimDnsSd>();
  std::shared_ptr<SimHostPlatform> platform = std::make_shared<SimHostPlatform>();
  std::shared_ptr<SimDisplays> displayList = std::make_shared<SimDisplays>();
  bool hasDisplayGeometry = true;  // false: displayGeometry() gives null
  std::shared_ptr<SimScreenCapture> capture = std::make_shared<SimScreenCapture>();
  std::shared_ptr<SimVideoEncoderFactory> encoders = std::make_shared<SimVideoEncoderFactory>();
  std::shared_ptr<SimAudioCaptureFactory> audio = std::make_shared<SimAudioCaptureFactory>();
  std::shared_ptr<SimImageEncoder> images = std::make_shared<SimImageEncoder>();
  std::shared_ptr<SimInputSink> sink = std::make_shared<SimInputSink>();
  std::shared_ptr<SimLocalInputMonitor> monitor = std::make_shared<SimLocalInputMonitor>();
  std::shared_ptr<SimAccessibility> accessibilityTree = std::make_shared<SimAccessibility>();
  std::shared_ptr<SimAccessibleApps> apps = std::make_shared<SimAccessibleApps>();
  std::vector<double> appsCallTimeouts;
  std::shared_ptr<SimPasteboard> pasteboardStore = std::make_shared<SimPasteboard>();
  std::shared_ptr<SimFolders> folderTree = std::make_shared<SimFolders>();
  std::string foldersNote;
  std::shared_ptr<SimLoginItem> login = std::make_shared<SimLoginItem>();
  std::shared_ptr<SimGlobalShortcut> shortcut = std::make_shared<SimGlobalShortcut>();
  std::shared_ptr<SimSessionActivity> session = std::make_shared<SimSessionActivity>();
  std::shared_ptr<SimDesktopPermissions> access = std::make_shared<SimDesktopPermissions>();
  std::shared_ptr<SimWebClient> web = std::make_shared<SimWebClient>();
  std::shared_ptr<SimPeerConnectionFactory> peers = std::make_shared<SimPeerConnectionFactory>();
  struct Interfaces : InterfaceAddresses {
    std::vector<InterfaceAddress> list() override { return addresses; }
    std::vector<InterfaceAddress> addresses;
  };
  std::shared_ptr<Interfaces> interfaces = std::make_shared<Interfaces>();
  // fire() reports a change on the queue given to start().
  struct Changes : NetworkChanges {
    void start(std::shared_ptr<SerialQueue> q) override { queue = std::move(q); }
    void stop() override { queue.reset(); }
    void fire(Change change) {
      if (queue && onChange)
        queue->async([fn = onChange, change] { fn(change); });
    }
    std::shared_ptr<SerialQueue> queue;
  };
  std::shared_ptr<Changes> changes = std::make_shared<Changes>();

  std::shared_ptr<SimPowerStatus> power = std::make_shared<SimPowerStatus>();
  std::shared_ptr<SimPowerControl> powerHolds = std::make_shared<SimPowerControl>();
  std::shared_ptr<SimSpeakerMute> speaker = std::make_shared<SimSpeakerMute>();
  std::shared_ptr<SimLidHelper> helper = std::make_shared<SimLidHelper>();
  std::shared_ptr<SimHelperService> helperUnits = std::make_shared<SimHelperService>();
  std::shared_ptr<SimDebuggerProbe> debugger = std::make_shared<SimDebuggerProbe>();
  std::shared_ptr<SimRelauncher> relaunches = std::make_shared<SimRelauncher>();
  std::shared_ptr<SimCameraService> cameraDevice = std::make_shared<SimCameraService>();
  std::shared_ptr<SimJpegEncoder> photos = std::make_shared<SimJpegEncoder>();
  std::shared_ptr<SimDisplayLayout> layout = std::make_shared<SimDisplayLayout>(displayList);
  bool hasCurtains = true;
  SimCurtains* lastCurtains = nullptr;
  std::shared_ptr<SimWindows> windowList = std::make_shared<SimWindows>();
  std::shared_ptr<SimAppCatalog> catalog = std::make_shared<SimAppCatalog>();

  // What the calls were given.
  std::vector<std::shared_ptr<SerialQueue>> encodeQueues;  // one per videoEncoders() call
  std::shared_ptr<SerialQueue> windowsQueue;
  std::string caFile;
  int drains = 0;
};

}  // namespace tavlio
