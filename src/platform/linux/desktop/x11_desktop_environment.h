// X11DesktopEnvironment: the platform services on an X11 desktop. The screen is X11 (MIT-SHM
// capture, RandR displays and their geometry), encoding FFmpeg, sound PulseAudio, input XTest
// with the XInput2 monitor and AT-SPI, the clipboard the X CLIPBOARD selection, folders XDG,
// settings a JSON file, the identity the desktop keychain, DNS-SD Avahi, listeners Boost.Asio,
// the host's desktop requests logind, hostnamed and the notification service, the start at
// login an XDG autostart entry, the disconnect shortcut a key grab, user switches logind.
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
  std::shared_ptr<InputEventSink> inputSink() override;
  std::shared_ptr<LocalInputMonitor> localInputMonitor() override;
  std::shared_ptr<Accessibility> accessibility() override;
  std::shared_ptr<Pasteboard> pasteboard() override;
  FoldersChoice folders() override;
  std::shared_ptr<LoginItem> loginItem() override;
  std::shared_ptr<GlobalShortcut> disconnectShortcut(
      std::shared_ptr<SerialQueue> mainQueue) override;
  std::shared_ptr<SessionActivity> sessionActivity(std::shared_ptr<SerialQueue> mainQueue) override;
  std::shared_ptr<DesktopPermissions> permissions() override;
  void drain() override;

 private:
  X11DesktopOptions options_;
  std::vector<std::weak_ptr<LinuxHostPlatform>> platforms_;  // the ones drain() waits for
};

}  // namespace tavlio
