// X11DesktopEnvironment: the platform services on an X11 desktop. The screen is X11 (MIT-SHM
// capture, RandR displays and their geometry), encoding FFmpeg, sound PulseAudio, input XTest
// with the XInput2 monitor and AT-SPI, the clipboard the X CLIPBOARD selection, windows and apps
// EWMH with the XDG desktop entries, the display layout RandR, folders XDG,
// settings a JSON file, the identity the desktop keychain, DNS-SD Avahi, listeners Boost.Asio,
// the host's desktop requests logind, hostnamed and the notification service, power UPower and
// logind (sysfs when they are absent), user activity the X screen saver, the sound's mute
// PulseAudio, lid-closed mode the helper's socket and systemd units, the camera GStreamer
// with TurboJPEG photos, the start at login an XDG autostart entry, the disconnect shortcut a
// key grab, user switches logind.
// Calls come from the main thread; each makes a new object.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_environment.h"

namespace tavlio {

class LinuxHostPlatform;

struct X11DesktopOptions {
  std::string configDirectory;  // the settings file's folder
  // Where the identity is kept: only the file in this folder when set; otherwise the desktop's
  // secret store looked up together with the private file.
  std::optional<std::string> keychainDirectory;
  std::string displayName;  // empty: $DISPLAY
  // Tests only: a gst-launch description used as the camera in place of the default device.
  std::string cameraPipeline = {};
};

class X11DesktopEnvironment : public DesktopEnvironment {
 public:
  // Once per process, before any X connection is opened: several services keep X connections
  // on threads of their own.
  static void prepareProcess();

  explicit X11DesktopEnvironment(X11DesktopOptions options);
  ~X11DesktopEnvironment() override;

  Result<std::shared_ptr<DefaultsStore>> defaultsStore() override;
  std::shared_ptr<Keychain> keychain() override;
  // `serverQueue` must be an AsioQueue (its io_context drives the sockets); else null.
  std::shared_ptr<NetworkListenerFactory> listenerFactory(
      std::shared_ptr<SerialQueue> serverQueue) override;
  std::shared_ptr<DnsSdAdvertiser> dnsSdAdvertiser() override;
  std::shared_ptr<HostPlatform> hostPlatform() override;
  std::shared_ptr<Displays> displays() override;
  std::shared_ptr<DisplayGeometry> displayGeometry() override;
  std::shared_ptr<ScreenCaptureService> screenCapture() override;
  std::shared_ptr<VideoEncoderFactory> videoEncoders(
      std::shared_ptr<SerialQueue> encodeQueue) override;
  std::shared_ptr<AudioCaptureFactory> audioCapture() override;
  std::shared_ptr<ImageEncoder> imageEncoder() override;
  // RandR; a layout a previous run left changed (kept in the config folder) is put back here.
  std::shared_ptr<DisplayLayoutControl> displayLayout() override;
  // None yet on X11.
  std::unique_ptr<Curtains> curtains() override;
  std::shared_ptr<DesktopWindows> windows(std::shared_ptr<SerialQueue> mainQueue) override;
  std::shared_ptr<AppCatalog> appCatalog() override;
  std::shared_ptr<InputEventSink> inputSink() override;
  std::shared_ptr<LocalInputMonitor> localInputMonitor() override;
  std::shared_ptr<Accessibility> accessibility() override;
  std::shared_ptr<AccessibleApps> accessibleApps(double callTimeout) override;
  std::shared_ptr<Pasteboard> pasteboard() override;
  FoldersChoice folders() override;
  std::shared_ptr<LoginItem> loginItem() override;
  std::shared_ptr<GlobalShortcut> disconnectShortcut(
      std::shared_ptr<SerialQueue> mainQueue) override;
  std::shared_ptr<SessionActivity> sessionActivity(std::shared_ptr<SerialQueue> mainQueue) override;
  std::shared_ptr<DesktopPermissions> permissions() override;
  std::shared_ptr<PowerStatusProbes> powerStatus() override;
  std::shared_ptr<PowerControl> powerControl() override;
  std::shared_ptr<SpeakerMute> speakerMute() override;
  std::shared_ptr<LidHelper> lidHelper() override;
  std::shared_ptr<HelperService> helperService() override;
  std::shared_ptr<DebuggerProbe> debuggerProbe() override;
  // A fresh copy of this program with this process's arguments.
  std::shared_ptr<Relauncher> relauncher() override;
  std::shared_ptr<CameraService> camera() override;
  std::shared_ptr<JpegEncoder> jpegEncoder() override;
  std::shared_ptr<WebClient> webClient(const std::string& extraCaFile) override;
  std::shared_ptr<PeerConnectionFactory> peerConnections(
      const std::vector<std::string>& iceLocalAddresses) override;
  std::shared_ptr<NetworkChanges> networkChanges() override;
  std::shared_ptr<InterfaceAddresses> interfaceAddresses() override;
  void drain() override;

 private:
  X11DesktopOptions options_;
  std::vector<std::weak_ptr<LinuxHostPlatform>> platforms_;  // the ones drain() waits for
};

}  // namespace tavlio
