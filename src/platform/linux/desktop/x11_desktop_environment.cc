#include "platform/linux/desktop/x11_desktop_environment.h"

#include <X11/Xlib.h>
#include <limits.h>
#include <unistd.h>

#include "base/asio_queue.h"
#include "platform/linux/atspi/atspi_accessibility.h"
#include "platform/linux/avahi/avahi_advertiser.h"
#include "platform/linux/clipboard/x11_pasteboard.h"
#include "platform/linux/defaults/json_file_defaults_store.h"
#include "platform/linux/desktop/linux_desktop_permissions.h"
#include "platform/linux/desktop/linux_host_platform.h"
#include "platform/linux/desktop/logind_session_activity.h"
#include "platform/linux/ffmpeg/ffmpeg_png_encoder.h"
#include "platform/linux/ffmpeg/ffmpeg_video_encoder.h"
#include "platform/linux/keychain/linux_keychain.h"
#include "platform/linux/net/asio_listener.h"
#include "platform/linux/pulse/pulse_audio_capture.h"
#include "platform/linux/x11/randr_display_geometry.h"
#include "platform/linux/x11/randr_displays.h"
#include "platform/linux/x11/x11_global_shortcut.h"
#include "platform/linux/x11/x11_screen_capture.h"
#include "platform/linux/xdg/autostart_login_item.h"
#include "platform/linux/xdg/xdg_folders.h"
#include "platform/linux/xtest/xi_local_monitor.h"
#include "platform/linux/xtest/xtest_input_sink.h"

namespace tavlio {

void X11DesktopEnvironment::prepareProcess() {
  XInitThreads();
}

X11DesktopEnvironment::X11DesktopEnvironment(X11DesktopOptions options)
    : options_(std::move(options)) {}

X11DesktopEnvironment::~X11DesktopEnvironment() = default;

Result<std::shared_ptr<DefaultsStore>> X11DesktopEnvironment::defaultsStore() {
  auto store = JsonFileDefaultsStore::open(options_.configDirectory);
  if (!store)
    return unexpected(store.error());
  return std::shared_ptr<DefaultsStore>(*store);
}

std::shared_ptr<Keychain> X11DesktopEnvironment::keychain() {
  return makeLinuxKeychain(options_.keychainDirectory);
}

std::shared_ptr<NetworkListenerFactory> X11DesktopEnvironment::listenerFactory(
    std::shared_ptr<SerialQueue> serverQueue) {
  auto* asio = dynamic_cast<AsioQueue*>(serverQueue.get());
  if (!asio)
    return nullptr;
  return std::make_shared<AsioListenerFactory>(*asio);
}

std::shared_ptr<DnsSdAdvertiser> X11DesktopEnvironment::dnsSdAdvertiser() {
  return std::make_shared<AvahiAdvertiser>();
}

std::shared_ptr<HostPlatform> X11DesktopEnvironment::hostPlatform() {
  auto platform = std::make_shared<LinuxHostPlatform>();
  platforms_.push_back(platform);
  return platform;
}

std::shared_ptr<Displays> X11DesktopEnvironment::displays() {
  return RandrDisplays::open(options_.displayName);
}

std::shared_ptr<DisplayGeometry> X11DesktopEnvironment::displayGeometry() {
  return RandrDisplayGeometry::open(options_.displayName);
}

std::shared_ptr<ScreenCaptureService> X11DesktopEnvironment::screenCapture() {
  return std::make_shared<X11ScreenCapture>(options_.displayName);
}

std::shared_ptr<VideoEncoderFactory> X11DesktopEnvironment::videoEncoders(
    std::shared_ptr<SerialQueue> encodeQueue) {
  FfmpegEncoderOptions encoderOptions;
  encoderOptions.encodeQueue = std::move(encodeQueue);
  return std::make_shared<FfmpegVideoEncoderFactory>(encoderOptions);
}

std::shared_ptr<AudioCaptureFactory> X11DesktopEnvironment::audioCapture() {
  return std::make_shared<PulseAudioCaptureFactory>();
}

std::shared_ptr<ImageEncoder> X11DesktopEnvironment::imageEncoder() {
  return std::make_shared<FfmpegPngEncoder>();
}

std::shared_ptr<InputEventSink> X11DesktopEnvironment::inputSink() {
  XTestOptions xtest;
  xtest.display = options_.displayName;
  return XTestInputSink::open(xtest);
}

std::shared_ptr<LocalInputMonitor> X11DesktopEnvironment::localInputMonitor() {
  return std::make_shared<XiLocalMonitor>(options_.displayName);
}

std::shared_ptr<Accessibility> X11DesktopEnvironment::accessibility() {
  return std::make_shared<AtspiAccessibility>();
}

std::shared_ptr<Pasteboard> X11DesktopEnvironment::pasteboard() {
  return X11Pasteboard::create(options_.displayName);
}

FoldersChoice X11DesktopEnvironment::folders() {
  std::shared_ptr<XdgFolders> folders = XdgFolders::create();
  if (!folders)
    return {};
  return {folders, folders->fallbackNote()};
}

std::shared_ptr<LoginItem> X11DesktopEnvironment::loginItem() {
  auto folder = defaultAutostartFolder();
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (!folder || n <= 0)
    return nullptr;
  return std::make_shared<AutostartLoginItem>(*folder, std::string(self, size_t(n)));
}

std::shared_ptr<GlobalShortcut> X11DesktopEnvironment::disconnectShortcut(
    std::shared_ptr<SerialQueue> mainQueue) {
  return std::make_shared<X11GlobalShortcut>(options_.displayName, std::move(mainQueue));
}

std::shared_ptr<SessionActivity> X11DesktopEnvironment::sessionActivity(
    std::shared_ptr<SerialQueue> mainQueue) {
  return std::make_shared<LogindSessionActivity>(std::move(mainQueue));
}

std::shared_ptr<DesktopPermissions> X11DesktopEnvironment::permissions() {
  return std::make_shared<LinuxDesktopPermissions>(hostPlatform());
}

void X11DesktopEnvironment::drain() {
  for (auto& weak : platforms_)
    if (auto platform = weak.lock())
      platform->drain();
}

}  // namespace tavlio
