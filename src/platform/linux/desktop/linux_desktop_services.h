// LinuxDesktopServices: the platform services of a Linux session that do not depend on its
// display server, shared by the X11 and the Wayland environments: settings a JSON file, the
// identity the desktop keychain, DNS-SD Avahi, listeners Boost.Asio, the host's desktop requests
// (logind, hostnamed, notifications), encoding FFmpeg, sound PulseAudio, the app catalogue XDG
// desktop entries, accessibility AT-SPI, folders XDG, power UPower and logind, the sound's mute
// PulseAudio, lid-closed mode the helper's socket and systemd units, the process probes, the
// camera GStreamer with TurboJPEG photos, and reach from anywhere. Each environment adds what
// its display server gives (screen, displays, input, clipboard, windows).
// Calls come from the main thread; each makes a new object.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_environment.h"

namespace tavlio {

class LinuxHostPlatform;
struct ScreenPermissionProbes;

struct LinuxServicesOptions {
  std::string configDirectory;  // the settings file's folder
  // Where the identity is kept: only the file in this folder when set; otherwise the desktop's
  // secret store looked up together with the private file.
  std::optional<std::string> keychainDirectory;
  // Tests only: a gst-launch description used as the camera in place of the default device.
  std::string cameraPipeline = {};
  // The X display for the screen saver's activity resets (empty: $DISPLAY, none on Wayland).
  std::string displayName = {};
};

class LinuxDesktopServices : public DesktopEnvironment {
 public:
  explicit LinuxDesktopServices(LinuxServicesOptions options);
  ~LinuxDesktopServices() override;

  Result<std::shared_ptr<DefaultsStore>> defaultsStore() override;
  std::shared_ptr<Keychain> keychain() override;
  // `serverQueue` must be an AsioQueue (its io_context drives the sockets); else null.
  std::shared_ptr<NetworkListenerFactory> listenerFactory(
      std::shared_ptr<SerialQueue> serverQueue) override;
  std::shared_ptr<DnsSdAdvertiser> dnsSdAdvertiser() override;
  std::shared_ptr<HostPlatform> hostPlatform() override;
  std::shared_ptr<VideoEncoderFactory> videoEncoders(
      std::shared_ptr<SerialQueue> encodeQueue) override;
  std::shared_ptr<AudioCaptureFactory> audioCapture() override;
  std::shared_ptr<ImageEncoder> imageEncoder() override;
  std::shared_ptr<AppCatalog> appCatalog() override;
  std::shared_ptr<Accessibility> accessibility() override;
  FoldersChoice folders() override;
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
  std::shared_ptr<LoginItem> loginItem() override;
  std::shared_ptr<SessionActivity> sessionActivity(std::shared_ptr<SerialQueue> mainQueue) override;
  std::shared_ptr<DesktopPermissions> permissions() override;
  void drain() override;

 protected:
  const LinuxServicesOptions& servicesOptions() const { return options_; }
  // How the host platform tells whether the screen can be read and input injected; the
  // default asks the X display.
  virtual ScreenPermissionProbes screenPermissionProbes();

 private:
  LinuxServicesOptions options_;
  std::vector<std::weak_ptr<LinuxHostPlatform>> platforms_;  // the ones drain() waits for
};

}  // namespace tavlio
