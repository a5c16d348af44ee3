#include "platform/linux/desktop/x11_desktop_environment.h"

#include <X11/Xlib.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/asio_queue.h"
#include "platform/linux/atspi/atspi_accessibility.h"
#include "platform/linux/atspi/atspi_apps.h"
#include "platform/linux/avahi/avahi_advertiser.h"
#include "platform/linux/camera/gst_camera.h"
#include "platform/linux/camera/turbo_jpeg_encoder.h"
#include "platform/linux/clipboard/x11_pasteboard.h"
#include "platform/linux/defaults/json_file_defaults_store.h"
#include "platform/linux/desktop/linux_desktop_permissions.h"
#include "platform/linux/desktop/linux_host_platform.h"
#include "platform/linux/desktop/linux_power_control.h"
#include "platform/linux/desktop/logind_session_activity.h"
#include "platform/linux/ffmpeg/ffmpeg_png_encoder.h"
#include "platform/linux/ffmpeg/ffmpeg_video_encoder.h"
#include "platform/linux/helper/socket_lid_helper.h"
#include "platform/linux/helper/systemd_helper_service.h"
#include "platform/linux/keychain/linux_keychain.h"
#include "platform/linux/net/asio_listener.h"
#include "platform/linux/net/linux_network_changes.h"
#include "platform/linux/net/system_interface_addresses.h"
#include "platform/linux/power/linux_power_status.h"
#include "platform/linux/process/exe_relauncher.h"
#include "platform/linux/process/proc_self_debugger.h"
#include "platform/linux/pulse/pulse_audio_capture.h"
#include "platform/linux/pulse/pulse_speaker_mute.h"
#include "platform/linux/web/beast_web_client.h"
#include "platform/linux/webrtc/gst_webrtc.h"
#include "platform/linux/windows/x11_windows.h"
#include "platform/linux/windows/xdg_app_catalog.h"
#include "platform/linux/x11/randr_display_geometry.h"
#include "platform/linux/x11/randr_display_layout.h"
#include "platform/linux/x11/randr_displays.h"
#include "platform/linux/x11/x11_frame_controls.h"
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

std::shared_ptr<DisplayLayoutControl> X11DesktopEnvironment::displayLayout() {
  const std::string kept =
      options_.configDirectory.empty() ? "" : options_.configDirectory + "/display-layout.json";
  auto layout = RandrDisplayLayout::open(options_.displayName, kept);
  if (layout)
    layout->restoreKept();
  return layout;
}

std::unique_ptr<Curtains> X11DesktopEnvironment::curtains() {
  return nullptr;
}

std::shared_ptr<DesktopWindows> X11DesktopEnvironment::windows(
    std::shared_ptr<SerialQueue> mainQueue) {
  return X11Windows::open(std::move(mainQueue), options_.displayName);
}

std::shared_ptr<AppCatalog> X11DesktopEnvironment::appCatalog() {
  return std::make_shared<XdgAppCatalog>(XdgDirs::fromEnvironment());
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

std::shared_ptr<AccessibleApps> X11DesktopEnvironment::accessibleApps(double callTimeout) {
  // Windows the window manager decorates have their controls in its title bar.
  auto frames = std::make_shared<X11FrameControls>(options_.displayName);
  return std::make_shared<AtspiApps>(callTimeout, 1,
                                     [frames](int32_t pid, Rect frame, WindowButton which) {
                                       return frames->button(pid, frame, which);
                                     });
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

std::shared_ptr<CameraService> X11DesktopEnvironment::camera() {
  return std::make_shared<GstCameraService>(GstCameraOptions{options_.cameraPipeline});
}

std::shared_ptr<JpegEncoder> X11DesktopEnvironment::jpegEncoder() {
  return std::make_shared<TurboJpegEncoder>();
}

std::shared_ptr<PowerStatusProbes> X11DesktopEnvironment::powerStatus() {
  return std::make_shared<LinuxPowerStatus>();
}

std::shared_ptr<PowerControl> X11DesktopEnvironment::powerControl() {
  return std::make_shared<LinuxPowerControl>(options_.displayName);
}

std::shared_ptr<SpeakerMute> X11DesktopEnvironment::speakerMute() {
  return std::make_shared<PulseSpeakerMute>();
}

namespace {

// The helper's socket: TAVLIO_HELPER_SOCKET when set (a helper started by hand, or in tests),
// else the one its systemd socket unit makes. The helper checks who calls it; this only says
// where this user's host looks for it.
std::string helperSocketPath() {
  const char* path = std::getenv("TAVLIO_HELPER_SOCKET");
  return path && *path ? path : SocketLidHelper::kDefaultPath;
}

}  // namespace

std::shared_ptr<LidHelper> X11DesktopEnvironment::lidHelper() {
  return std::make_shared<SocketLidHelper>(helperSocketPath());
}

std::shared_ptr<HelperService> X11DesktopEnvironment::helperService() {
  return std::make_shared<SystemdHelperService>(
      std::make_shared<SocketLidHelper>(helperSocketPath()));
}

std::shared_ptr<DebuggerProbe> X11DesktopEnvironment::debuggerProbe() {
  return std::make_shared<ProcSelfDebugger>();
}

std::shared_ptr<Relauncher> X11DesktopEnvironment::relauncher() {
  return std::make_shared<ExeRelauncher>(ExeRelauncher::forThisProcess());
}

void X11DesktopEnvironment::drain() {
  for (auto& weak : platforms_)
    if (auto platform = weak.lock())
      platform->drain();
}

std::shared_ptr<WebClient> X11DesktopEnvironment::webClient(const std::string& extraCaFile) {
  auto client = BeastWebClient::create(extraCaFile);
  if (!client) {
    std::fprintf(stderr, "tavlio: %s; connecting from anywhere is off\n", client.error().c_str());
    return nullptr;
  }
  return *client;
}

std::shared_ptr<PeerConnectionFactory> X11DesktopEnvironment::peerConnections(
    const std::vector<std::string>& iceLocalAddresses) {
  GstWebRtcOptions options;
  options.localAddresses = iceLocalAddresses;
  return GstPeerConnectionFactory::create(std::move(options));
}

std::shared_ptr<NetworkChanges> X11DesktopEnvironment::networkChanges() {
  return std::make_shared<LinuxNetworkChanges>();
}

std::shared_ptr<InterfaceAddresses> X11DesktopEnvironment::interfaceAddresses() {
  return std::make_shared<SystemInterfaceAddresses>();
}

}  // namespace tavlio
