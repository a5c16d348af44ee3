#include "app/feature_components.h"

#include "screen/input/input_session.h"
#include "screen/screen_session.h"
#include "screen/windows/app_follower.h"
#include "screen/windows/window_mover.h"
#include "services/apps/apps_service.h"
#include "services/clipboard/clipboard_sync.h"
#include "services/files/files_service.h"

namespace tavlio {

namespace {

// Command-V, which the key mapping turns into the desktop's paste shortcut.
constexpr uint16_t kKeyCodeV = 9;

}  // namespace

std::unique_ptr<FeatureComponents> FeatureComponents::create(
    Queues queues,
    DesktopEnvironment& desktop,
    std::shared_ptr<DefaultsStore> defaults,
    std::shared_ptr<HostPlatform> platform,
    std::shared_ptr<WallClock> wallClock,
    std::FILE* log) {
  std::unique_ptr<FeatureComponents> c(new FeatureComponents());
  c->captureQueue_ = std::make_shared<AsioQueue>("kestrow.capture");
  c->audioQueue_ = std::make_shared<AsioQueue>("kestrow.audio");
  c->encodeQueue_ = std::make_shared<AsioQueue>("kestrow.encode");
  c->listingQueue_ = std::make_shared<AsioQueue>("kestrow.listing");
  c->filesQueue_ = std::make_shared<AsioQueue>("kestrow.files");

  FeatureComponents* self = c.get();

  // Input: injection, the local monitor and accessibility, aimed at the captured display.
  std::shared_ptr<DisplayGeometry> d = desktop.displayGeometry();
  std::shared_ptr<InputEventSink> sink = desktop.inputSink();
  if (d && sink) {
    InputSessionDeps in;
    in.queue = queues.net;
    in.mainQueue = queues.main;
    in.sink = sink;
    in.monitor = desktop.localInputMonitor();
    in.accessibility = desktop.accessibility();
    in.displays.displayBounds = [d](uint32_t id) { return d->bounds(id); };
    in.displays.mainBounds = [d] { return d->mainBounds(); };
    in.displays.shapedBounds = [self, d]() -> std::optional<Rect> {
      auto screen = self->screen_;
      auto id = screen ? screen->shapedDisplayID() : std::nullopt;
      return id ? d->bounds(*id) : std::nullopt;
    };
    in.lockScreen = [platform] { platform->lockScreen(); };
    c->input_ = InputSession::create(std::move(in));
  }
  if (!c->input_)
    std::fprintf(log, "tavlio: no XTest input on this display; the phone cannot drive it\n");

  // The screen: the displays are opened here, on the main thread, where they are used.
  std::shared_ptr<Displays> displays = desktop.displays();

  // Windows: the mover arranges them for the screen modes and the phone's gestures; the apps
  // component serves the app list and the window routes.
  std::shared_ptr<DesktopWindows> windows = displays ? desktop.windows(queues.main) : nullptr;
  if (windows) {
    std::shared_ptr<Curtains> curtains = desktop.curtains();
    c->mover_ = std::make_shared<WindowMover>(
        WindowMoverDeps{windows, displays, desktop.displayLayout(), curtains});
    // "Use This Computer Here" ends the session from this side.
    c->mover_->onUseHere = [self] {
      if (auto server = self->server_.lock())
        server->endSession();
    };
    c->mover_->onShowPhoneScreen = [log] {
      std::fprintf(log, "tavlio: no phone screen preview is available on this computer yet\n");
    };
    AppFollowerDeps fd;
    fd.mainQueue = queues.main;
    fd.windows = windows;
    fd.mover = c->mover_;
    auto shapedDisplay = [self] {
      auto screen = self->screen_;
      return screen ? screen->shapedDisplayID() : std::nullopt;
    };
    fd.shapedDisplay = shapedDisplay;
    fd.lastPhoneClickAt = [self] { return self->apps_ ? self->apps_->lastPhoneClickAt() : 0.0; };
    if (c->input_) {
      std::weak_ptr<InputSession> input = c->input_;
      fd.lastLocalInputAt = [input] {
        auto i = input.lock();
        return i ? i->pointerSharing()->lastLocalInputAt() : 0.0;
      };
    }
    c->follower_ = AppFollower::create(std::move(fd));
    AppsServiceDeps ad;
    ad.mainQueue = queues.main;
    ad.windows = windows;
    ad.catalog = desktop.appCatalog();
    ad.images = desktop.imageEncoder();
    ad.mover = c->mover_;
    ad.shapedDisplay = shapedDisplay;
    c->apps_ = AppsService::create(std::move(ad));
    if (c->input_ && c->apps_) {
      std::weak_ptr<AppsService> apps = c->apps_;
      c->input_->onPhoneClick = [apps] {
        if (auto a = apps.lock())
          a->noteUserClick();
      };
    }
  } else {
    std::fprintf(log,
                 "tavlio: the windows cannot be reached; windows and apps are not available\n");
  }

  if (displays) {
    ScreenSessionServices ss;
    ss.serverQueue = queues.net;
    ss.mainQueue = queues.main;
    ss.captureQueue = c->captureQueue_;
    ss.audioQueue = c->audioQueue_;
    ss.capture = desktop.screenCapture();
    ss.encoders = desktop.videoEncoders(c->encodeQueue_);
    ss.audio = desktop.audioCapture();
    ss.images = desktop.imageEncoder();
    ss.displays = displays;
    ss.defaults = defaults;
    ss.host = platform;
    ss.arranger = c->mover_;
    if (c->follower_) {
      std::weak_ptr<AppFollower> follower = c->follower_;
      ss.peers.installActivationObservers = [follower](uint32_t id) {
        if (auto f = follower.lock())
          f->install(id);
      };
      ss.peers.removeActivationObservers = [follower] {
        if (auto f = follower.lock())
          f->remove();
      };
    }
    if (c->input_) {
      std::weak_ptr<InputSession> input = c->input_;
      ss.peers.targetInput = [input](uint32_t id, Rect bounds) {
        if (auto i = input.lock())
          i->setTargetDisplay(id, bounds);
      };
      ss.peers.startPointerSharing = [input](uint32_t id) {
        if (auto i = input.lock())
          i->pointerSharing()->startSharing(id);
      };
      ss.peers.stopPointerSharing = [input] {
        if (auto i = input.lock())
          i->pointerSharing()->stopSharing();
      };
    }
    c->screen_ = ScreenSession::create(std::move(ss));
  }
  if (!c->screen_)
    std::fprintf(log, "tavlio: no X display answers; the phone will not see the screen\n");

  // Files: the private folders, or a stand-in for this run when they can't be made; without
  // any, the host runs without the files service and says so.
  FoldersChoice folders = desktop.folders();
  if (!folders.folders) {
    std::fprintf(log,
                 "tavlio: no private folder for files can be made (not even in the temporary "
                 "folder); files can't be sent or received\n");
  } else {
    if (!folders.note.empty())
      std::fprintf(log, "tavlio: %s\n", folders.note.c_str());
    FilesServiceDeps fs;
    fs.serverQueue = queues.net;
    fs.filesQueue = c->filesQueue_;
    fs.listingQueue = c->listingQueue_;
    fs.folders = folders.folders;
    fs.wallClock = wallClock;
    fs.hostName = [platform] { return platform->hostName(); };
    fs.deviceName = [self] {
      auto server = self->server_.lock();
      if (!server)
        return std::string();
      HostStatus status = server->status();
      auto* connected = std::get_if<StatusConnected>(&status);
      return connected ? connected->deviceName : std::string();
    };
    if (c->screen_) {
      std::weak_ptr<ScreenSession> screen = c->screen_;
      fs.screenshot = [screen]() -> std::optional<Bytes> {
        auto s = screen.lock();
        return s ? s->pngSnapshot() : std::nullopt;
      };
    }
    fs.liveLink = [self]() -> std::shared_ptr<MessageLink> {
      auto server = self->server_.lock();
      auto connection = server ? server->output()->liveConnection() : nullptr;
      return connection ? makeConnectionLink(connection) : nullptr;
    };
    c->files_ = FilesService::create(std::move(fs));
  }

  std::shared_ptr<Pasteboard> pasteboard = desktop.pasteboard();
  if (pasteboard) {
    ClipboardSyncDeps cs;
    cs.mainQueue = queues.main;
    cs.serverQueue = queues.net;
    cs.pasteboard = pasteboard;
    if (c->input_) {
      std::weak_ptr<InputSession> input = c->input_;
      cs.paste = [input] {
        auto i = input.lock();
        if (!i)
          return;
        i->injector()->handleInput(KeyEvent{kKeyCodeV, true, kFlagCommand});
        i->injector()->handleInput(KeyEvent{kKeyCodeV, false, kFlagCommand});
      };
    }
    c->clipboard_ = ClipboardSync::create(std::move(cs));
  } else {
    std::fprintf(log, "tavlio: no X clipboard; the clipboard will not be shared\n");
  }
  return c;
}

FeatureComponents::~FeatureComponents() {
  stop();
}

void FeatureComponents::addTo(HostServerDeps& deps) const {
  deps.screen = screen_;
  if (input_)
    deps.components.push_back(input_->component());
  if (files_)
    deps.components.push_back(files_);
  if (clipboard_)
    deps.components.push_back(clipboard_);
  if (apps_)
    deps.components.push_back(apps_);
}

void FeatureComponents::attach(HostServer& server) {
  server_ = server.weak_from_this();
  auto output = server.output();
  if (screen_)
    screen_->attach(output);
  if (input_)
    input_->attach(output);
  if (files_)
    files_->attach(output);
  if (clipboard_)
    clipboard_->attach(output);
  if (apps_)
    apps_->attach(output);
}

void FeatureComponents::sendFiles(std::vector<std::string> paths) {
  if (files_)
    files_->sendFiles(std::move(paths));
}

void FeatureComponents::stop() {
  for (auto* q : {captureQueue_.get(), audioQueue_.get(), encodeQueue_.get(), listingQueue_.get(),
                  filesQueue_.get()})
    if (q)
      q->stop();
}

}  // namespace tavlio
