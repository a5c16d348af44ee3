#include "app/feature_components.h"

#include "screen/input/input_session.h"
#include "screen/screen_session.h"
#include "services/app_actions/app_actions_service.h"
#include "services/clipboard/clipboard_sync.h"
#include "services/files/files_service.h"
#include "services/window_controls/window_controls_service.h"

namespace tavlio {

namespace {

// Command-V, which the key mapping turns into the desktop's paste shortcut.
constexpr uint16_t kKeyCodeV = 9;
// How long one accessibility call of a window-control scan or a menu read may take.
constexpr double kWindowControlsCallTimeout = 0.25;
constexpr double kAppActionsCallTimeout = 0.4;

// Adds `next` after whatever `hook` already does.
void chain(std::function<void()>& hook, std::function<void()> next) {
  hook = [previous = std::move(hook), next = std::move(next)] {
    if (previous)
      previous();
    next();
  };
}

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

  // Window controls and menu actions: accessibility trees of their own on their own queues,
  // scanned on the focus timer's ticks and refreshed after the phone's clicks.
  std::shared_ptr<Accessibility> accessibility = c->input_ ? desktop.accessibility() : nullptr;
  auto isTrusted = [accessibility] { return accessibility && accessibility->isTrusted(); };
  std::shared_ptr<AccessibleApps> controlApps =
      c->input_ ? desktop.accessibleApps(kWindowControlsCallTimeout) : nullptr;
  if (controlApps && d) {
    c->windowControlsQueue_ = std::make_shared<AsioQueue>("kestrow.windowcontrols");
    auto tracker =
        WindowControlTracker::create({queues.main, c->windowControlsQueue_, controlApps});
    c->windowControls_ =
        WindowControlsService::create({queues.main, tracker, isTrusted, [self, d]() -> Rect {
                                         auto screen = self->screen_;
                                         auto shaped =
                                             screen ? screen->shapedDisplayID() : std::nullopt;
                                         auto bounds = shaped ? d->bounds(*shaped) : std::nullopt;
                                         return bounds ? *bounds : d->mainBounds().value_or(Rect{});
                                       }});
    std::weak_ptr<WindowControlsService> controls = c->windowControls_;
    chain(c->input_->onFocusTick, [controls] {
      if (auto s = controls.lock())
        s->scan();
    });
  }
  std::shared_ptr<AccessibleApps> menuApps =
      c->input_ ? desktop.accessibleApps(kAppActionsCallTimeout) : nullptr;
  if (menuApps) {
    c->appActionsQueue_ = std::make_shared<AsioQueue>("kestrow.appactions");
    auto reader = AppActionReader::create(
        {queues.main, c->appActionsQueue_, menuApps, PhoneCommandKey::control});
    c->appActions_ = AppActionsService::create({queues.main, reader, isTrusted});
    std::weak_ptr<AppActionsService> actions = c->appActions_;
    chain(c->input_->onPhoneClick, [actions] {
      if (auto s = actions.lock())
        s->noteUserClick();
    });
  }
  if (!c->windowControls_ || !c->appActions_)
    std::fprintf(log, "tavlio: no accessibility; window controls and menu actions are off\n");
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
  if (windowControls_)
    deps.components.push_back(windowControls_);
  if (appActions_)
    deps.components.push_back(appActions_);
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
  if (windowControls_)
    windowControls_->attach(output);
  if (appActions_)
    appActions_->attach(output);
}

void FeatureComponents::sendFiles(std::vector<std::string> paths) {
  if (files_)
    files_->sendFiles(std::move(paths));
}

void FeatureComponents::stop() {
  for (auto* q : {captureQueue_.get(), audioQueue_.get(), encodeQueue_.get(), listingQueue_.get(),
                  filesQueue_.get(), windowControlsQueue_.get(), appActionsQueue_.get()})
    if (q)
      q->stop();
}

}  // namespace tavlio
