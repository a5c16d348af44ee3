/*
 * Builds the host's features from what the desktop offers and wires them together with callbacks;
 * a part the desktop can't supply stays null and the others run without it. The order of creation
 * matters, because later parts are handed earlier ones, while callbacks that need something made
 * later look it up when they run. After creation, addTo puts the components into the server's
 * dependencies, and attach gives them the finished server's output and remembers the server
 * weakly. Stopping halts just the queues made here, not those the caller passed in.
 */
#include "app/feature_components.h"

#include "protocol/framed_connection.h"
#include "screen/input/input_session.h"
#include "screen/screen_session.h"
#include "screen/windows/app_follower.h"
#include "screen/windows/window_mover.h"
#include "server/settings.h"
#include "services/app_actions/app_actions_service.h"
#include "services/apps/apps_service.h"
#include "services/camera/camera_streamer.h"
#include "services/camera/camera_viewing.h"
#include "services/clipboard/clipboard_sync.h"
#include "services/files/files_service.h"
#include "services/power/lid_keeper.h"
#include "services/power/power_session.h"
#include "services/power/stay_available.h"
#include "services/status/hang_watch.h"
#include "services/window_controls/window_controls_service.h"

namespace tavlio {

namespace {

// Command-V, which the key mapping turns into the desktop's paste shortcut.
constexpr uint16_t kKeyCodeV = 9;
// Read once at creation and written by stayAvailable below; both pass the text through
// stayAvailableModeFromStored.
constexpr char kStayAvailableKey[] = "stayAvailable";

// The camera's viewer on this computer: a notification with a Stop button while someone
// watches, withdrawn when the viewing ends, and a line on the log each time. Main queue.
class CameraViewerNotice {
 public:
  CameraViewerNotice(std::shared_ptr<HostPlatform> platform,
                     std::FILE* log,
                     std::function<void()> stop)
      : platform_(std::move(platform)), log_(log), stop_(std::move(stop)) {}
  // A name starts a viewing and nullopt ends it. An empty identifier_ means no notification is
  // out, so an end without a start logs nothing and withdraws nothing.
  void operator()(const std::optional<std::string>& viewer) {
    if (viewer) {
      // A fresh identifier for each viewing lets the withdrawal name exactly the notification that
      // viewing put up.
      identifier_ = "kestrow.camera." + Uuid::random().string();
      // Kept because the call that ends the viewing carries no name for the log line.
      viewer_ = *viewer;
      std::fprintf(log_, "tavlio: %s is viewing this computer's camera\n", viewer->c_str());
      platform_->notifyWithAction(identifier_, *viewer + " is viewing this computer's camera",
                                  "Through Tavlio. To stop it, press Stop or run \"tavlio camera "
                                  "stop\" on this computer.",
                                  "Stop", stop_);
    } else if (!identifier_.empty()) {
      std::fprintf(log_, "tavlio: %s stopped viewing the camera\n", viewer_.c_str());
      platform_->withdrawNotification(identifier_);
      identifier_.clear();
    }
    std::fflush(log_);
  }

 private:
  std::shared_ptr<HostPlatform> platform_;
  std::FILE* log_;
  std::function<void()> stop_;
  std::string identifier_;
  std::string viewer_;
};
// How long one accessibility call of a window-control scan or a menu read may take.
constexpr double kWindowControlsCallTimeout = 0.25;
constexpr double kAppActionsCallTimeout = 0.4;

// Adds `next` after whatever `hook` already does.
void chain(std::function<void()>& hook, std::function<void()> next) {
  // The old hook is moved into the new closure before the assignment replaces it. If the hook was
  // A, chaining B and then C runs A, B, C; an empty hook just runs what is added.
  hook = [previous = std::move(hook), next = std::move(next)] {
    if (previous)
      previous();
    next();
  };
}

}  // namespace

// The live session's device name, from the server's status.
std::function<std::string()> FeatureComponents::deviceNameOf(FeatureComponents* self) {
  // The server is looked up on each call, so the result is an empty string before attach, after
  // the server is gone, and whenever the status is not connected. The function holds a bare
  // pointer and must not be called once the components are destroyed.
  return [self] {
    auto server = self->server_.lock();
    if (!server)
      return std::string();
    HostStatus status = server->status();
    auto* connected = std::get_if<StatusConnected>(&status);
    return connected ? connected->deviceName : std::string();
  };
}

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
  c->cameraSessionQueue_ = std::make_shared<AsioQueue>("kestrow.camera.session");
  c->cameraVideoQueue_ = std::make_shared<AsioQueue>("kestrow.camera.video");
  c->cameraEncodeQueue_ = std::make_shared<AsioQueue>("kestrow.camera.encode");

  // The object lives on the heap, so this address stays good when the unique_ptr is moved to the
  // caller. Callbacks use it to reach members that are still null at this point, such as screen_,
  // apps_ and server_.
  FeatureComponents* self = c.get();
  c->mainQueue_ = queues.main;
  c->defaults_ = defaults;
  std::shared_ptr<SerialQueue> helperQueue = queues.helper;
  // The member is filled only when the queue is made here, which is how stop tells it from a queue
  // the caller owns. The hang watch queue below follows the same rule.
  if (!helperQueue)
    helperQueue = c->helperQueue_ = std::make_shared<AsioQueue>("kestrow.helper");

  // The power side: the status and lid-closed mode need the power probes; the session's
  // activity and the stay-available hold the power control; the silence the speaker's mute.
  c->powerStatus_ = desktop.powerStatus();
  c->powerControl_ = desktop.powerControl();
  // Without power probes there is neither a lid keeper nor a stay-available policy, even if the
  // desktop has a power control.
  if (c->powerStatus_) {
    LidKeeperDeps lk;
    lk.mainQueue = queues.main;
    lk.helperQueue = helperQueue;
    lk.probes = c->powerStatus_;
    lk.helper = desktop.lidHelper();
    lk.service = desktop.helperService();
    lk.defaults = defaults;
    c->lidKeeper_ = LidKeeper::create(std::move(lk));
    if (c->powerControl_) {
      // The policy takes its probes and control by reference; the members set above keep both
      // objects alive for it.
      c->stayAvailable_ =
          std::make_unique<StayAvailablePolicy>(*queues.main, *c->powerStatus_, *c->powerControl_);
      // Puts the stored setting in force at startup. With no store or no stored value it passes
      // nullopt, and stayAvailableModeFromStored picks the mode.
      c->stayAvailable_->apply(stayAvailableModeFromStored(
          defaults ? defaults->getString(kStayAvailableKey) : std::nullopt));
    }
  } else {
    std::fprintf(log, "tavlio: no power status; the phone will not see battery or lid\n");
  }
  // Made in either case; the lid keeper, power control and speaker mute it receives may each be
  // null.
  c->power_ =
      PowerSession::create({queues.main, c->lidKeeper_, c->powerControl_, desktop.speakerMute()});
  c->debugger_ = desktop.debuggerProbe();
  c->relauncher_ = desktop.relauncher();
  // Needs both the probe and the relauncher. The watch is only built here and does not run until
  // startHangWatch.
  if (c->debugger_ && c->relauncher_) {
    std::shared_ptr<SerialQueue> watchQueue = queues.hangWatch;
    if (!watchQueue)
      watchQueue = c->hangWatchQueue_ = std::make_shared<AsioQueue>("kestrow.hangwatch");
    c->hangWatch_ =
        std::make_unique<HangWatch>(*watchQueue, *queues.main, *c->debugger_, *c->relauncher_);
  }

  // Input: injection, the local monitor and accessibility, aimed at the captured display.
  std::shared_ptr<DisplayGeometry> d = desktop.displayGeometry();
  std::shared_ptr<InputEventSink> sink = desktop.inputSink();
  // Input needs both somewhere to send events and the geometry to aim them; with either missing,
  // input_ stays null and the later parts that depend on it are left out or get no input
  // callbacks.
  if (d && sink) {
    InputSessionDeps in;
    in.queue = queues.net;
    in.mainQueue = queues.main;
    in.sink = sink;
    in.monitor = desktop.localInputMonitor();
    in.accessibility = desktop.accessibility();
    in.displays.displayBounds = [d](uint32_t id) { return d->bounds(id); };
    in.displays.mainBounds = [d] { return d->mainBounds(); };
    // The screen session is made further down, so it is looked up at each call. The result is
    // nullopt while there is no screen, no shaped display, or no bounds for that display.
    in.displays.shapedBounds = [self, d]() -> std::optional<Rect> {
      auto screen = self->screen_;
      auto id = screen ? screen->shapedDisplayID() : std::nullopt;
      return id ? d->bounds(*id) : std::nullopt;
    };
    in.lockScreen = [platform] { platform->lockScreen(); };
    // The authentication-dialog check reads every window on screen (the windows are made
    // below; until then, and without them, it sees none).
    in.windowList = [self] {
      std::vector<OnScreenWindow> out;
      if (self->windows_) {
        for (VisibleWindow& w : self->windows_->visibleWindows())
          out.push_back({std::move(w.owner), w.layer, w.frame});
      }
      return out;
    };
    c->input_ = InputSession::create(std::move(in));
  }
  if (!c->input_)
    std::fprintf(log, "tavlio: no XTest input on this display; the phone cannot drive it\n");

  // The screen: the displays are opened here, on the main thread, where they are used.
  std::shared_ptr<Displays> displays = desktop.displays();

  // Windows: the mover arranges them for the screen modes and the phone's gestures; the apps
  // component serves the app list and the window routes.
  std::shared_ptr<DesktopWindows> windows = displays ? desktop.windows(queues.main) : nullptr;
  // From here on the window list callback given to the input above finds windows.
  c->windows_ = windows;
  if (windows) {
    std::shared_ptr<Curtains> curtains = desktop.curtains(queues.main);
    c->mover_ = std::make_shared<WindowMover>(
        WindowMoverDeps{windows, displays, desktop.displayLayout(), curtains});
    // "Use This Computer Here" ends the session from this side.
    c->mover_->onUseHere = [self] {
      // A weak lookup, so pressing it before attach or after the server has gone does nothing.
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
    // Shared by the follower and the apps service. It reads screen_ when called, since copying the
    // pointer now would capture null.
    auto shapedDisplay = [self] {
      auto screen = self->screen_;
      return screen ? screen->shapedDisplayID() : std::nullopt;
    };
    fd.shapedDisplay = shapedDisplay;
    // The apps service is created just after the follower, hence the lookup by way of self; 0.0
    // stands for no click when there is no apps service.
    fd.lastPhoneClickAt = [self] { return self->apps_ ? self->apps_->lastPhoneClickAt() : 0.0; };
    if (c->input_) {
      // Held weakly, as in the other callbacks between components, so that a callback stored in
      // one part does not keep another alive or close a cycle of owners.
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
      // A plain assignment, so it must come before the menu actions chain their own handler onto
      // this hook; run later, it would discard theirs.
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
    std::weak_ptr<PowerSession> power = c->power_;
    ss.peers.setOutputMuted = [power](bool muted) {
      if (auto p = power.lock())
        p->setMacSilenced(muted);
    };
    // Null when the windows can't be reached; the screen session is created all the same.
    ss.arranger = c->mover_;
    if (c->follower_) {
      std::weak_ptr<AppFollower> follower = c->follower_;
      // The screen session drives the follower through these two: install takes the display id to
      // follow, remove ends it. Both stay empty without a follower.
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
      // Passes the screen's choice of display on to the input, so injected events land on the
      // display being captured.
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
  // Also reached when displays exist but the session could not be created.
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
    fs.deviceName = deviceNameOf(self);
    // This is why the files service is made after the screen; without a screen the callback stays
    // empty.
    if (c->screen_) {
      std::weak_ptr<ScreenSession> screen = c->screen_;
      fs.screenshot = [screen]() -> std::optional<Bytes> {
        auto s = screen.lock();
        return s ? s->pngSnapshot() : std::nullopt;
      };
    }
    // Wraps whichever connection is live at the time of the call, so a link is not carried over
    // from one session to the next. Null means there is no server or no live connection.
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
        // The press and the release go as a pair, both with the command flag; without the second
        // event the key would stay down on the desktop.
        i->injector()->handleInput(KeyEvent{kKeyCodeV, true, kFlagCommand});
        i->injector()->handleInput(KeyEvent{kKeyCodeV, false, kFlagCommand});
      };
    }
    c->clipboard_ = ClipboardSync::create(std::move(cs));
  } else {
    std::fprintf(log, "tavlio: no X clipboard; the clipboard will not be shared\n");
  }

  // The camera: watched through its own session and video queues, encoded on its own queue.
  std::shared_ptr<CameraService> camera = desktop.camera();
  if (camera) {
    c->cameraService_ = camera;
    std::shared_ptr<PowerStatusProbes> power = desktop.powerStatus();
    CameraStreamerServices cs;
    cs.sessionQueue = c->cameraSessionQueue_;
    cs.videoQueue = c->cameraVideoQueue_;
    cs.camera = camera;
    cs.encoders = desktop.videoEncoders(c->cameraEncodeQueue_);
    cs.photos = desktop.jpegEncoder();
    // Reads the setting on each call, so a change takes effect without rebuilding the streamer.
    cs.viewingAllowed = [defaults] { return Settings(defaults).allowCameraViewing(); };
    // Left empty when there are no power probes, as on a desktop whose lid state can't be read.
    if (power)
      cs.lidClosed = [power] { return power->isLidClosed(); };
    c->cameraStreamer_ = std::make_shared<CameraStreamer>(cs);

    CameraViewingDeps cv;
    cv.serverQueue = queues.net;
    cv.mainQueue = queues.main;
    cv.camera = c->cameraStreamer_;
    cv.deviceName = deviceNameOf(self);
    // False also when nothing is connected, not just for a local connection.
    cv.isRemote = [self] {
      auto server = self->server_.lock();
      auto connection = server ? server->output()->liveConnection() : nullptr;
      return connection && connection->stream().isRemote();
    };
    // Photos travel through the files service, so that service has to exist before the camera
    // viewing is made.
    if (c->files_) {
      std::weak_ptr<FilesService> files = c->files_;
      cv.sendPhoto = [files](std::optional<Bytes> jpeg) {
        if (auto f = files.lock())
          f->sendCameraPhoto(std::move(jpeg));
      };
    }
    // The notification's Stop button ends the viewing like `tavlio camera stop`.
    auto viewing = std::make_shared<std::weak_ptr<CameraViewing>>();
    // The notice is needed before the viewing exists, so its Stop callback shares a weak pointer
    // that is empty now and filled right after the viewing is created. Being weak, it also avoids
    // a cycle in which the viewing owns the notice and the notice owns the viewing.
    auto notice = std::make_shared<CameraViewerNotice>(platform, log, [viewing] {
      if (auto v = viewing->lock())
        v->stopFromComputer();
    });
    // Captures the shared holder and not the function inside it, so a listener set later by
    // setCameraViewerListener is still found. The notice runs first, then the listener if there is
    // one.
    cv.onCameraViewer = [notice,
                         listener = c->viewerListener_](const std::optional<std::string>& viewer) {
      (*notice)(viewer);
      if (*listener)
        (*listener)(viewer);
    };
    cv.onPermissionNeeded = [log, camera] {
      // Asked for at the moment of refusal, with a general text when the camera service gives no
      // reason.
      std::string note = camera->accessNote();
      if (note.empty())
        note = "the camera can't be opened by this user";
      std::fprintf(log, "tavlio: %s\n", note.c_str());
      std::fflush(log);
    };
    c->camera_ = CameraViewing::create(std::move(cv));
    *viewing = c->camera_;
  } else {
    std::fprintf(log, "tavlio: no camera support; the phone cannot watch the camera\n");
  }
  // Window controls and menu actions: accessibility trees of their own on their own queues,
  // scanned on the focus timer's ticks and refreshed after the phone's clicks.
  std::shared_ptr<Accessibility> accessibility = c->input_ ? desktop.accessibility() : nullptr;
  // Missing accessibility counts as not trusted, so both services below can ask without a null
  // check.
  auto isTrusted = [accessibility] { return accessibility && accessibility->isTrusted(); };
  std::shared_ptr<AccessibleApps> controlApps =
      c->input_ ? desktop.accessibleApps(kWindowControlsCallTimeout) : nullptr;
  // The display geometry is required too, because the service's bounds callback dereferences it.
  if (controlApps && d) {
    c->windowControlsQueue_ = std::make_shared<AsioQueue>("kestrow.windowcontrols");
    auto tracker =
        WindowControlTracker::create({queues.main, c->windowControlsQueue_, controlApps});
    c->windowControls_ =
        WindowControlsService::create({queues.main, tracker, isTrusted, [self, d]() -> Rect {
                                         auto screen = self->screen_;
                                         auto shaped =
                                             screen ? screen->shapedDisplayID() : std::nullopt;
                                         // Falls back in steps: the shaped display's bounds, then
                                         // the main display's, then an empty rectangle. A shaped
                                         // display whose bounds can't be read therefore gives the
                                         // main display.
                                         auto bounds = shaped ? d->bounds(*shaped) : std::nullopt;
                                         return bounds ? *bounds : d->mainBounds().value_or(Rect{});
                                       }});
    std::weak_ptr<WindowControlsService> controls = c->windowControls_;
    // Added to the hook and not assigned, so whatever the input session already does on a tick
    // goes on first.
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
    // Runs after the apps service's click handler when that was set above; without an apps service
    // this is the first handler.
    chain(c->input_->onPhoneClick, [actions] {
      if (auto s = actions.lock())
        s->noteUserClick();
    });
  }
  // One line covers both features, so it also appears when just one of the two is missing.
  if (!c->windowControls_ || !c->appActions_)
    std::fprintf(log, "tavlio: no accessibility; window controls and menu actions are off\n");
  // The app watch asks for the front app's actions when apps change, and the action reader
  // forgets what it published when the watch stops.
  if (c->apps_ && c->appActions_) {
    // These hooks join two optional services, so they are set after both have had their chance to
    // be made.
    std::weak_ptr<AppActionsService> actions = c->appActions_;
    c->apps_->refreshActions = [actions](int32_t pid, std::string name) {
      if (auto a = actions.lock())
        a->refreshActions(pid, std::move(name));
    };
    c->apps_->watchStopped = [actions] {
      if (auto a = actions.lock())
        a->reset();
    };
  }
  return c;
}

FeatureComponents::~FeatureComponents() {
  // The queues are stopped while the members their tasks use still exist.
  stop();
}

// The screen has a field of its own, which is set even when null; the other components are listed
// only when they exist.
void FeatureComponents::addTo(HostServerDeps& deps) const {
  deps.screen = screen_;
  if (input_)
    deps.components.push_back(input_->component());
  if (files_)
    deps.components.push_back(files_);
  if (clipboard_)
    deps.components.push_back(clipboard_);
  if (power_)
    deps.components.push_back(power_);
  if (camera_)
    deps.components.push_back(camera_);
  if (apps_)
    deps.components.push_back(apps_);
  if (windowControls_)
    deps.components.push_back(windowControls_);
  if (appActions_)
    deps.components.push_back(appActions_);
}

void FeatureComponents::attach(HostServer& server) {
  // Set before the components are attached, so a callback that runs during attach already finds
  // the server. The server must be owned by a shared_ptr: otherwise this pointer is empty and the
  // lookups behave as if no server existed.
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
  if (power_)
    power_->attach(output);
  if (camera_)
    camera_->attach(output);
  if (apps_)
    apps_->attach(output);
  if (windowControls_)
    windowControls_->attach(output);
  if (appActions_)
    appActions_->attach(output);
}

// Without a files service the paths are dropped and the caller is not told.
void FeatureComponents::sendFiles(std::vector<std::string> paths) {
  if (files_)
    files_->sendFiles(std::move(paths));
}

void FeatureComponents::stopCameraViewing() {
  if (camera_)
    camera_->stopFromComputer();
}

// An empty string means there is no refusal to report, which includes having no camera at all; a
// caller that must tell those apart has to check for the camera separately.
std::string FeatureComponents::cameraAccessRefusal() const {
  if (!cameraService_ || cameraService_->access() == CameraAccess::authorized)
    return "";
  std::string note = cameraService_->accessNote();
  return note.empty() ? "this user may not open the camera" : note;
}

void FeatureComponents::cameraViewingDisallowed() {
  if (camera_)
    camera_->viewingDisallowed();
}

void FeatureComponents::stop() {
  // Queues that were not made here are null and skipped. The destructor calls this as well, so
  // after an explicit stop each queue is told to stop a second time.
  for (auto* q : {captureQueue_.get(), audioQueue_.get(), encodeQueue_.get(), listingQueue_.get(),
                  filesQueue_.get(), helperQueue_.get(), hangWatchQueue_.get(),
                  cameraSessionQueue_.get(), cameraVideoQueue_.get(), cameraEncodeQueue_.get(),
                  windowControlsQueue_.get(), appActionsQueue_.get()})
    if (q)
      q->stop();
}

// Kept apart from creation so that the caller decides when watching the main queue begins.
void FeatureComponents::startHangWatch() {
  if (hangWatch_)
    hangWatch_->start();
}

void FeatureComponents::relaunchAfterExit() {
  if (relauncher_)
    relauncher_->relaunchAfterExit();
}

void FeatureComponents::setLidMode(bool on) {
  // Asking for the state already in force does nothing: with the mode on, another request to turn
  // it on does not reach the keeper.
  if (lidKeeper_ && on != lidKeeper_->enabled())
    lidKeeper_->setEnabled(on);
}

bool FeatureComponents::lidModeEnabled() const {
  // False both when the mode is off and when this computer has no lid keeper; the summary is empty
  // only without a keeper if the keeper itself gives text.
  return lidKeeper_ && lidKeeper_->enabled();
}

void FeatureComponents::setCameraViewerListener(
    std::function<void(std::optional<std::string>)> listener) {
  *viewerListener_ = std::move(listener);
}

std::string FeatureComponents::lidSummary() const {
  return lidKeeper_ ? lidKeeper_->summary() : std::string();
}

std::string FeatureComponents::stayAvailable(std::optional<std::string> mode) {
  // An empty result says there is no policy here; in that case a mode passed in is not stored
  // either.
  if (!stayAvailable_)
    return {};
  if (mode) {
    // The text is stored as given and then parsed for the policy. Passing "always" stores
    // "always", applies that mode and returns "always"; passing nullopt changes nothing and just
    // reports.
    if (defaults_)
      defaults_->setString(kStayAvailableKey, *mode);
    stayAvailable_->apply(stayAvailableModeFromStored(*mode));
  }
  // Reports what the policy holds and not the argument, so the caller sees the mode really in
  // force. These spellings are the ones the control protocol uses.
  switch (stayAvailable_->mode()) {
    case StayAvailableMode::onPower:
      return "onPower";
    case StayAvailableMode::always:
      return "always";
    case StayAvailableMode::never:
      return "never";
  }
  // Reached only if the mode holds a value outside the three named above.
  return {};
}

void FeatureComponents::terminatePower() {
  // Ends the lid keeper alone; the queues keep running until stop.
  if (lidKeeper_)
    lidKeeper_->terminate();
}

}  // namespace tavlio
