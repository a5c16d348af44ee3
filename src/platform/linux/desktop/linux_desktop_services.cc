/*
 * Connects the host's platform interfaces to their Linux implementations, one method for each
 * service. The methods build what they return from the stored options, the environment or their
 * arguments, and hand it to the caller without keeping it. The exception is the host platform:
 * weak references to those handed out stay in platforms_, so that drain() can reach the ones still
 * in use. Where a service can't be had, the caller gets a null pointer, an empty choice or, for
 * the settings store, an error with its message.
 */
#include "platform/linux/desktop/linux_desktop_services.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/asio_queue.h"
#include "platform/linux/atspi/atspi_accessibility.h"
#include "platform/linux/avahi/avahi_advertiser.h"
#include "platform/linux/camera/gst_camera.h"
#include "platform/linux/camera/turbo_jpeg_encoder.h"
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
#include "platform/linux/windows/xdg_app_catalog.h"
#include "platform/linux/xdg/autostart_login_item.h"
#include "platform/linux/xdg/xdg_folders.h"

namespace tavlio {

LinuxDesktopServices::LinuxDesktopServices(LinuxServicesOptions options)
    : options_(std::move(options)) {}

LinuxDesktopServices::~LinuxDesktopServices() = default;

Result<std::shared_ptr<DefaultsStore>> LinuxDesktopServices::defaultsStore() {
  // Each call loads the file into a separate store, and each store saves its whole object. Two
  // stores used side by side would overwrite each other's changes, so ask once and share the
  // result.
  auto store = JsonFileDefaultsStore::open(options_.configDirectory);
  if (!store)
    return unexpected(store.error());
  // Result of the derived pointer is a different type from Result of the base pointer, so value
  // and error are each wrapped anew.
  return std::shared_ptr<DefaultsStore>(*store);
}

std::shared_ptr<Keychain> LinuxDesktopServices::keychain() {
  return makeLinuxKeychain(options_.keychainDirectory);
}

std::shared_ptr<NetworkListenerFactory> LinuxDesktopServices::listenerFactory(
    std::shared_ptr<SerialQueue> serverQueue) {
  // The listeners need the Asio queue itself, not just the SerialQueue interface. A null queue or
  // one of another kind fails the cast and gives no factory.
  auto* asio = dynamic_cast<AsioQueue*>(serverQueue.get());
  if (!asio)
    return nullptr;
  // Passes a plain reference, not a share in the queue's ownership, so the caller should keep the
  // queue alive while the factory is in use.
  return std::make_shared<AsioListenerFactory>(*asio);
}

std::shared_ptr<DnsSdAdvertiser> LinuxDesktopServices::dnsSdAdvertiser() {
  return std::make_shared<AvahiAdvertiser>();
}

std::shared_ptr<HostPlatform> LinuxDesktopServices::hostPlatform() {
  auto platform = std::make_shared<LinuxHostPlatform>(screenPermissionProbes());
  // Remembered weakly: the list does not prolong a platform's life, which ends when its last user
  // lets go.
  platforms_.push_back(platform);
  return platform;
}

ScreenPermissionProbes LinuxDesktopServices::screenPermissionProbes() {
  return {};
}

std::shared_ptr<AppCatalog> LinuxDesktopServices::appCatalog() {
  // The XDG folders are worked out from the environment at this call, when the catalog is made.
  return std::make_shared<XdgAppCatalog>(XdgDirs::fromEnvironment());
}

std::shared_ptr<VideoEncoderFactory> LinuxDesktopServices::videoEncoders(
    std::shared_ptr<SerialQueue> encodeQueue) {
  // Only the queue is set here; the other encoder options keep their defaults.
  FfmpegEncoderOptions encoderOptions;
  encoderOptions.encodeQueue = std::move(encodeQueue);
  return std::make_shared<FfmpegVideoEncoderFactory>(encoderOptions);
}

std::shared_ptr<AudioCaptureFactory> LinuxDesktopServices::audioCapture() {
  return std::make_shared<PulseAudioCaptureFactory>();
}

std::shared_ptr<ImageEncoder> LinuxDesktopServices::imageEncoder() {
  return std::make_shared<FfmpegPngEncoder>();
}

std::shared_ptr<Accessibility> LinuxDesktopServices::accessibility() {
  return std::make_shared<AtspiAccessibility>();
}

FoldersChoice LinuxDesktopServices::folders() {
  // Kept as the concrete type because fallbackNote() is asked of it below, before the pointer goes
  // into the choice.
  std::shared_ptr<XdgFolders> folders = XdgFolders::create();
  if (!folders)
    return {};
  return {folders, folders->fallbackNote()};
}

std::shared_ptr<CameraService> LinuxDesktopServices::camera() {
  return std::make_shared<GstCameraService>(GstCameraOptions{options_.cameraPipeline});
}

std::shared_ptr<JpegEncoder> LinuxDesktopServices::jpegEncoder() {
  return std::make_shared<TurboJpegEncoder>();
}

std::shared_ptr<PowerStatusProbes> LinuxDesktopServices::powerStatus() {
  return std::make_shared<LinuxPowerStatus>();
}

std::shared_ptr<PowerControl> LinuxDesktopServices::powerControl() {
  return std::make_shared<LinuxPowerControl>(options_.displayName);
}

std::shared_ptr<SpeakerMute> LinuxDesktopServices::speakerMute() {
  return std::make_shared<PulseSpeakerMute>();
}

namespace {

// The helper's socket: TAVLIO_HELPER_SOCKET when set (a helper started by hand, or in tests),
// else the one its systemd socket unit makes. The helper checks who calls it; this only says
// where this user's host looks for it.
std::string helperSocketPath() {
  const char* path = std::getenv("TAVLIO_HELPER_SOCKET");
  // A variable that is set but empty counts as unset. Returning a std::string copies the text, so
  // the result does not depend on the environment's memory afterwards.
  return path && *path ? path : SocketLidHelper::kDefaultPath;
}

}  // namespace

std::shared_ptr<LidHelper> LinuxDesktopServices::lidHelper() {
  return std::make_shared<SocketLidHelper>(helperSocketPath());
}

std::shared_ptr<HelperService> LinuxDesktopServices::helperService() {
  // Gets its own SocketLidHelper, separate from the one lidHelper() returns; both take their path
  // from helperSocketPath() and so agree as long as the environment does not change.
  return std::make_shared<SystemdHelperService>(
      std::make_shared<SocketLidHelper>(helperSocketPath()));
}

std::shared_ptr<DebuggerProbe> LinuxDesktopServices::debuggerProbe() {
  return std::make_shared<ProcSelfDebugger>();
}

std::shared_ptr<Relauncher> LinuxDesktopServices::relauncher() {
  return std::make_shared<ExeRelauncher>(ExeRelauncher::forThisProcess());
}

// lock() gives a temporary share that keeps each platform alive while it drains, and platforms
// already destroyed are skipped. The list has no lock here, so hostPlatform(), permissions() and
// drain() must not run at the same time.
void LinuxDesktopServices::drain() {
  for (auto& weak : platforms_)
    if (auto platform = weak.lock())
      platform->drain();
}

std::shared_ptr<WebClient> LinuxDesktopServices::webClient(const std::string& extraCaFile) {
  auto client = BeastWebClient::create(extraCaFile);
  // A failure costs only this feature: the reason goes to stderr and null tells the caller to go
  // on without a web client.
  if (!client) {
    std::fprintf(stderr, "tavlio: %s; connecting from anywhere is off\n", client.error().c_str());
    return nullptr;
  }
  return *client;
}

std::shared_ptr<PeerConnectionFactory> LinuxDesktopServices::peerConnections(
    const std::vector<std::string>& iceLocalAddresses) {
  GstWebRtcOptions options;
  options.localAddresses = iceLocalAddresses;
  return GstPeerConnectionFactory::create(std::move(options));
}

std::shared_ptr<NetworkChanges> LinuxDesktopServices::networkChanges() {
  return std::make_shared<LinuxNetworkChanges>();
}

std::shared_ptr<InterfaceAddresses> LinuxDesktopServices::interfaceAddresses() {
  return std::make_shared<SystemInterfaceAddresses>();
}

std::shared_ptr<LoginItem> LinuxDesktopServices::loginItem() {
  auto folder = defaultAutostartFolder();
  // /proc/self/exe names the running program whatever argv[0] or the working directory say, so the
  // login item gets a full path.
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink() gives -1 on failure and adds no terminating zero, so the string below is built from
  // the length n and not from the buffer alone.
  if (!folder || n <= 0)
    return nullptr;
  return std::make_shared<AutostartLoginItem>(*folder, std::string(self, size_t(n)));
}

std::shared_ptr<SessionActivity> LinuxDesktopServices::sessionActivity(
    std::shared_ptr<SerialQueue> mainQueue) {
  return std::make_shared<LogindSessionActivity>(std::move(mainQueue));
}

std::shared_ptr<DesktopPermissions> LinuxDesktopServices::permissions() {
  // Goes through hostPlatform(), so the checks get a platform of their own. The permissions object
  // keeps it alive, and drain() covers it like the others.
  return std::make_shared<LinuxDesktopPermissions>(hostPlatform());
}

}  // namespace tavlio
