/*
 * Keeps a copy of the session server's state and of the user's settings on the main queue, and
 * tells the registered views when something changes. News comes in through the server's callbacks,
 * the platform watchers and a polling timer, updates fields, and goes out through changed(), after
 * which views read the model again. Requests go the other way: a setter updates its field, then
 * stores the value or hands it to the part that carries it out. A host calls create(), adds its
 * views, then start(), so that notices and the onboarding request raised there reach them, and
 * ends with shutdown().
 */
#include "app/model/host_model.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/desktop_permissions.h"
#include "platform/host_platform.h"

namespace tavlio {
namespace {

constexpr double kShutdownLimit = 5.0;  // how long the teardown may take on the way out

}  // namespace

// Construction has two steps because installCallbacks() uses weak_from_this(), which gives an
// empty pointer until a shared_ptr owns the object; called from the constructor, it would leave
// callbacks that never reach the model.
std::shared_ptr<HostModel> HostModel::create(HostModelParts parts) {
  std::shared_ptr<HostModel> model(new HostModel(std::move(parts)));
  model->installCallbacks();
  model->refresh();
  return model;
}

HostModel::HostModel(HostModelParts parts)
    : parts_(std::move(parts)), settings_(parts_.server.defaults) {
  // The server is given the model's own two queues, and this must come before HostServer::create()
  // receives the parts.
  parts_.server.queue = parts_.netQueue;
  parts_.server.mainQueue = parts_.mainQueue;
  server_ = HostServer::create(parts_.server);
  // The fields in their order; the four the server also reads come last.
  readPermissions();
  stayAvailable_ = settings_.stayAvailable();
  // With a lid controller its own state counts and the stored setting is not read;
  // setLidClosedMode() makes the same choice when writing.
  lidClosedMode_ = parts_.lid ? parts_.lid->enabled() : settings_.lidMode();
  tailnet_ = parts_.server.platform ? parts_.server.platform->tailnetAddress() : std::nullopt;
  allowCameraViewing_ = settings_.allowCameraViewing();
  notifyOnConnect_ = settings_.notifyOnConnect();
  // Read from the login item itself, not from the settings, so a registration changed outside the
  // program shows correctly after a restart.
  openAtLogin_ = parts_.loginItem && parts_.loginItem->isEnabled();
  acceptNewDevices_ = settings_.acceptNewDevices();
  lockPolicy_ = settings_.lockPolicy();
  silenceMac_ = settings_.silenceMac();
  connectFromAnywhere_ = settings_.connectFromAnywhere();
}

// Covers a model destroyed without shutdown(). After shutdown() these are second calls, so each
// stop() has to accept being called twice.
HostModel::~HostModel() {
  if (parts_.networkChanges)
    parts_.networkChanges->stop();
  if (parts_.shortcut)
    parts_.shortcut->stop();
  if (parts_.sessionActivity)
    parts_.sessionActivity->stop();
}

void HostModel::installCallbacks() {
  // The model owns the server and the server holds these callbacks; a strong pointer in them would
  // form a cycle and neither would be destroyed.
  std::weak_ptr<HostModel> weak = weak_from_this();
  server_->onChange = [weak] {
    if (auto model = weak.lock())
      model->serverChanged();
  };
  server_->onPairingRequest = [weak](std::optional<PairingRequest> request) {
    if (auto model = weak.lock())
      model->pairingChanged(std::move(request));
  };
}

// Views are held as plain pointers and not owned, so a view must call removeView() before it is
// destroyed. Adding the same view twice has no effect.
void HostModel::addView(HostModelView* view) {
  if (std::find(views_.begin(), views_.end(), view) == views_.end())
    views_.push_back(view);
}

void HostModel::removeView(HostModelView* view) {
  views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
}

template <typename Fn>
void HostModel::each(Fn fn) {
  // A view may remove itself (or another) while being told.
  auto views = views_;
  // The loop walks the copy but checks the live list before each call, so a view removed by an
  // earlier one is skipped, not called through a dead pointer. A view added meanwhile is first
  // told in the next round.
  for (HostModelView* v : views)
    if (std::find(views_.begin(), views_.end(), v) != views_.end())
      fn(*v);
}

void HostModel::changed() {
  each([](HostModelView& v) { v.modelChanged(); });
}

void HostModel::tell(const std::string& text) {
  each([&](HostModelView& v) { v.notice(text); });
}

void HostModel::start() {
  server_->start(settings_.connectFromAnywhere());
  // Offered once, by a face that can start at login (the console host on a server never is).
  if (parts_.loginItem && !settings_.didOfferLoginItem()) {
    // The flag is stored before the attempt, so a registration that fails is not offered again at
    // the next start. applyOpenAtLogin() then corrects openAtLogin_ if the item could not be set.
    settings_.setDidOfferLoginItem(true);
    openAtLogin_ = true;
    applyOpenAtLogin();
  }
  if (parts_.applyStayAvailable)
    parts_.applyStayAvailable(stayAvailable_);
  std::weak_ptr<HostModel> weak = weak_from_this();
  if (parts_.shortcut) {
    auto taken = parts_.shortcut->start([weak] {
      if (auto model = weak.lock())
        model->disconnectShortcutPressed();
    });
    // A shortcut that cannot be taken is reported but does not stop the start-up; the remaining
    // steps still run.
    if (!taken) {
      std::string text = taken.error();
      each([&](HostModelView& v) { v.notice(text); });
    }
  }
  if (parts_.sessionActivity) {
    parts_.sessionActivity->start([weak](bool active) {
      if (auto model = weak.lock())
        model->sessionActiveChanged(active);
    });
  }
  if (auto changes = parts_.networkChanges) {
    // The coordinator itself ignores a nudge that comes within 5 s of its last attempt, so a
    // burst of changes costs one reconnection.
    std::weak_ptr<HostServer> server = server_;
    // Set before start(), so that the first change reported already finds its handler. It holds
    // the server weakly and does not go through the model.
    changes->onChange = [server](NetworkChanges::Change) {
      if (auto s = server.lock())
        s->nudgeAnywhere();
    };
    changes->start(parts_.mainQueue);
  }
  // Judged by the permissions read in create(); they are not read again here.
  if (needsSetup())
    each([](HostModelView& v) { v.showOnboarding(); });
  changed();
}

// Only the first call counts: a later one returns at once and its `done` is not run.
void HostModel::shutdown(std::function<void()> done) {
  if (stopping_)
    return;
  // Set before anything is torn down, so that a pairing request arriving from here on is refused
  // in pairingChanged() instead of being shown.
  stopping_ = true;
  if (parts_.networkChanges)
    parts_.networkChanges->stop();
  // Answered while the server still runs, so the waiting phone gets a refusal.
  if (pairing_)
    respondToPairing(false);
  setPermissionPolling(false);
  if (parts_.shortcut)
    parts_.shortcut->stop();
  if (parts_.sessionActivity)
    parts_.sessionActivity->stop();
  // `finish` is handed out twice, to the server's stop and to the timer, and the shared flag lets
  // `done` run once. If the teardown ends after 1 s, `done` runs then and the 5 s timer finds the
  // flag set; if it hangs, the timer runs `done`. Both come through the main queue, so a plain
  // bool is enough.
  auto finished = std::make_shared<bool>(false);
  auto finish = [finished, done = std::move(done)] {
    if (*finished)
      return;
    *finished = true;
    done();
  };
  // The session ends with its whole teardown (displays restored, the lock posted here) before
  // the queues stop: `done` runs on this queue after everything the teardown posted to it. A
  // teardown that hangs does not hold the exit beyond the limit.
  auto mainQueue = parts_.mainQueue;
  server_->stop([mainQueue, finish] { mainQueue->async(finish); });
  mainQueue->after(kShutdownLimit, finish);
}

// Returns true when a value differs from the last reading, so that callers can avoid telling the
// views for nothing. The permissions object is preferred; the platform's two checks stand in
// without it.
bool HostModel::readPermissions() {
  DesktopPermissions::State s;
  if (parts_.permissions) {
    s = parts_.permissions->check();
  } else if (auto& platform = parts_.server.platform) {
    s.screenCapture = platform->canCaptureScreen();
    s.inputInjection = platform->isTrustedForAccessibility();
    // The platform has no check for the bus, so it counts as present; otherwise needsSetup() would
    // stay true with nothing able to clear it.
    s.accessibilityBus = true;
  }
  if (parts_.cameraAccess)
    s.camera = true;  // the hook answers when asked
  // Filled by position, so the order here must follow the order of the fields in State.
  DesktopPermissions::State was{hasScreenRecording_, hasAccessibility_, accessibilityBus_,
                                cameraAvailable_};
  hasScreenRecording_ = s.screenCapture;
  hasAccessibility_ = s.inputInjection;
  accessibilityBus_ = s.accessibilityBus;
  cameraAvailable_ = s.camera;
  return !(was == s);
}

bool HostModel::enableAccessibilityBus() {
  bool ok = parts_.permissions && parts_.permissions->enableAccessibilityBus();
  if (!ok) {
    std::string text =
        "Could not switch on the accessibility bus; switch on assistive technologies in your "
        "desktop's settings.";
    each([&](HostModelView& v) { v.notice(text); });
  }
  // readPermissions() stands first so that it runs in both cases. After a failure the views are
  // told even if no value changed, so that they show what really holds.
  if (readPermissions() || !ok)
    changed();
  return ok;
}

void HostModel::refresh() {
  readPermissions();
  if (parts_.server.platform)
    tailnet_ = parts_.server.platform->tailnetAddress();
  // Comes last because it tells the views, which then find the permissions and the address already
  // updated.
  serverChanged();
}

// The server's own state only: the permission checks open display connections and scan
// devices, too much for every status change of a session (the polling re-reads them).
void HostModel::serverChanged() {
  status_ = server_->status();
  devices_ = server_->devices();
  // Without the rendezvous client the mirror keeps its initial value.
  if (parts_.server.web)
    anywhere_ = server_->anywhereState();
  changed();
}

void HostModel::setPermissionPolling(bool on) {
  ++pollGeneration_;  // drops the timer that runs
  polling_ = on;
  if (on)
    pollPermissions();
}

void HostModel::pollPermissions() {
  // Each timer carries the generation it was started under. Switching on, off and on again gives
  // generations 1, 2 and 3: the timer from 1 fires, sees 3 and ends. With the polling_ flag alone
  // it would carry on, and two chains of checks would run side by side.
  int generation = pollGeneration_;
  parts_.mainQueue->after(parts_.permissionPollInterval, [weak = weak_from_this(), generation] {
    auto model = weak.lock();
    if (!model || model->pollGeneration_ != generation || !model->polling_)
      return;
    if (model->readPermissions())
      model->changed();
    // The next timer is set only after this check is done, so slow checks never pile up.
    model->pollPermissions();
  });
}

// Pairing ---------------------------------------------------------------------------------

void HostModel::pairingChanged(std::optional<PairingRequest> request) {
  if (!request) {
    // respondToPairing() clears pairing_ before it answers, so a request answered here is not also
    // reported as withdrawn when the server says that none is left.
    if (pairing_) {
      pairing_.reset();
      std::string name = pairingName_;
      each([&](HostModelView& v) { v.pairingWithdrawn(name); });
      changed();
    }
    return;
  }
  if (stopping_) {
    if (request->respond)
      request->respond(false);
    return;
  }
  // A new request replaces the one shown (the server keeps one at a time).
  pairingName_ = terminalSafe(displayName(request->deviceName));
  pairing_ = std::move(request);
  each([](HostModelView& v) { v.pairingRequested(); });
  changed();
}

std::optional<HostControl::PendingPairing> HostModel::pendingPairing() {
  if (!pairing_)
    return std::nullopt;
  return PendingPairing{pairingName_, pairing_->code, pairing_->id.string()};
}

bool HostModel::respondToPairing(bool approve) {
  if (!pairing_)
    return false;
  // Moved out and cleared before views or the server are called: if one of them calls back in
  // here, it finds nothing pending, and the request is answered once.
  PairingRequest request = std::move(*pairing_);
  pairing_.reset();
  std::string name = pairingName_;
  each([&](HostModelView& v) { v.pairingAnswered(name, approve); });
  if (request.respond)
    request.respond(approve);
  changed();
  return true;
}

// Guards against a request that was replaced between being shown and being answered. If the user
// saw A and B has taken its place, the answer for A returns false and B stays pending.
bool HostModel::answerPairing(const std::string& requestId, bool approve) {
  if (!pairing_ || pairing_->id.string() != requestId)
    return false;
  return respondToPairing(approve);
}

// Session -----------------------------------------------------------------------------------

std::optional<uint16_t> HostModel::listeningPort() {
  return server_->listeningPort();
}

std::vector<PairedDevice> HostModel::devices() {
  return server_->devices();
}

void HostModel::removeDevice(const std::string& id) {
  server_->removeDevice(id);
}

void HostModel::endSession() {
  server_->endSession();
}

// True means only that the paths were handed on; how the transfer ends is not known here.
bool HostModel::sendFiles(const std::vector<std::string>& paths) {
  if (!parts_.sendFiles)
    return false;
  std::string text = "sending " + std::to_string(paths.size()) +
                     (paths.size() == 1 ? " file" : " files") + " to the phone";
  tell(text);
  parts_.sendFiles(paths);
  return true;
}

bool HostModel::openPanel() {
  return showPanel();
}

bool HostModel::showPanel() {
  refresh();
  bool shown = false;
  // The call stands to the left of || on purpose: the other way round, views after the first that
  // shows a panel would not be asked.
  each([&](HostModelView& v) { shown = v.showPanel() || shown; });
  return shown;
}

// No value back means there is no lid controller. An empty `on` only asks and changes nothing.
std::optional<std::string> HostModel::lidMode(std::optional<bool> on) {
  if (!parts_.lid)
    return std::nullopt;
  if (on)
    setLidClosedMode(*on);
  return parts_.lid->summary ? parts_.lid->summary() : std::string();
}

std::optional<std::string> HostModel::stayAvailable(std::optional<std::string> mode) {
  if (!parts_.applyStayAvailable)
    return std::nullopt;
  if (mode)
    setStayAvailable(stayAvailableFromStored(*mode));
  return std::string(stayAvailableName(stayAvailable_));
}

// Both hooks are checked before either is used, so a relaunch is not prepared when nothing can
// stop the host.
bool HostModel::relaunch() {
  if (!parts_.relaunchAfterExit || !parts_.stop)
    return false;
  tell("restarting on request");
  parts_.relaunchAfterExit();
  // After the reply has gone out.
  parts_.mainQueue->async(parts_.stop);
  return true;
}

bool HostModel::blockMainQueue(int seconds) {
  if (!parts_.testHooks)
    return false;
  tell("test hook: the main queue blocks for " + std::to_string(seconds) + " s");
  // Posted, not slept here, so this call returns before the queue blocks.
  parts_.mainQueue->async(
      [seconds] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); });
  return true;
}

Result<void> HostModel::controlCamera(CameraControl action) {
  if (!hasCamera())
    return HostControl::controlCamera(action);
  switch (action) {
    case CameraControl::allow:
      // Viewing is allowed only where this user may open the camera.
      if (parts_.cameraAccessRefusal) {
        // Asked here first so that the reason reaches the caller as an error;
        // setAllowCameraViewing() would tell it only to the views.
        if (std::string refused = parts_.cameraAccessRefusal(); !refused.empty())
          return unexpected("camera viewing stays off: " + refused);
      }
      setAllowCameraViewing(true);
      // setAllowCameraViewing() returns nothing; when access is denied it puts the field back to
      // false, which is how the failure is seen here.
      if (!allowCameraViewing_)
        return unexpected(std::string("camera viewing stays off: this user may not open it"));
      break;
    case CameraControl::deny:
      setAllowCameraViewing(false);
      break;
    case CameraControl::stop:
      stopCameraViewing();
      break;
  }
  return {};
}

std::optional<HostServer::AnywhereState> HostModel::anywhereState() {
  if (!parts_.server.web)
    return std::nullopt;
  return server_->anywhereState();
}

void HostModel::nudgeAnywhere() {
  server_->nudgeAnywhere();
}

std::optional<std::string> HostModel::tailnetAddress() {
  return parts_.server.platform ? parts_.server.platform->tailnetAddress() : std::nullopt;
}

void HostModel::disconnectShortcutPressed() {
  // Asks the server directly because the mirrored status_ may lag behind.
  if (std::holds_alternative<StatusConnected>(server_->status()))
    server_->endSession();
}

void HostModel::sessionActiveChanged(bool active) {
  // Only a change to inactive ends the session; becoming active again does nothing.
  if (!active && std::holds_alternative<StatusConnected>(server_->status()))
    server_->endSession(kUserSwitchedReason);
}

void HostModel::checkForUpdates() {
  if (parts_.checkForUpdates)
    parts_.checkForUpdates();
}

void HostModel::tellUser(const std::string& text) {
  tell(text);
}

void HostModel::stopCameraViewing() {
  if (parts_.stopCameraViewing)
    parts_.stopCameraViewing();
}

std::string HostModel::lidSummary() const {
  if (parts_.lid && parts_.lid->summary)
    return parts_.lid->summary();
  return "Not available on this computer yet: it sleeps with its lid closed as it always does.";
}

void HostModel::setCameraViewer(std::optional<std::string> viewer) {
  cameraViewer_ = std::move(viewer);
  changed();
}

// Settings ----------------------------------------------------------------------------------
// The server reads its settings from the store when it needs them: storing is telling it, and
// its change callback then refreshes the mirror.

void HostModel::setAcceptNewDevices(bool value) {
  // serverChanged() copies the server's state but no settings, so without this line the views
  // would go on showing the old value.
  acceptNewDevices_ = value;
  settings_.setAcceptNewDevices(value);
  serverChanged();
}

void HostModel::setLockPolicy(LockPolicy value) {
  lockPolicy_ = value;
  settings_.setLockPolicy(value);
  serverChanged();
}

void HostModel::setSilenceMac(bool value) {
  silenceMac_ = value;
  settings_.setSilenceMac(value);
  serverChanged();
}

void HostModel::setConnectFromAnywhere(bool value) {
  connectFromAnywhere_ = value;
  settings_.setConnectFromAnywhere(value);
  // The server switches the coordinator (storing it again on its queue); its change callback
  // refreshes the mirror.
  server_->setConnectFromAnywhere(value);
  serverChanged();
}

void HostModel::setStayAvailable(StayAvailable value) {
  // The stored value is what the constructor reads at the next launch, and start() then applies it
  // again.
  stayAvailable_ = value;
  settings_.setStayAvailable(value);
  if (parts_.applyStayAvailable)
    parts_.applyStayAvailable(value);
  changed();
}

void HostModel::setLidClosedMode(bool value) {
  lidClosedMode_ = value;
  // With a controller the value goes to it alone and the settings are left untouched. It is called
  // only when its state differs.
  if (parts_.lid) {
    if (parts_.lid->enabled() != value)
      parts_.lid->setEnabled(value);
  } else if (settings_.lidMode() != value) {
    settings_.setLidMode(value);
  }
  changed();
}

void HostModel::setAllowCameraViewing(bool value) {
  allowCameraViewing_ = value;
  // Already stored: no access check and no hook runs, but the views are still told.
  if (value == settings_.allowCameraViewing()) {
    changed();
    return;
  }
  if (!value) {
    settings_.setAllowCameraViewing(false);
    // One hook is called, not both; plain stopping is the fallback where the first is not set.
    if (parts_.cameraViewingDisallowed)
      parts_.cameraViewingDisallowed();
    else if (parts_.stopCameraViewing)
      parts_.stopCameraViewing();
    changed();
    return;
  }
  // Starts as denied, so a host with nothing to ask about the camera cannot switch viewing on. The
  // first source present decides alone: the refusal hook, then cameraAccess, then the permissions.
  CameraAccess access = CameraAccess::denied;
  std::string refused;  // the camera's own reason, when it gives one
  if (parts_.cameraAccessRefusal) {
    refused = parts_.cameraAccessRefusal();
    // An empty refusal means that the camera may be used.
    access = refused.empty() ? CameraAccess::authorized : CameraAccess::denied;
  } else if (parts_.cameraAccess) {
    access = parts_.cameraAccess();
  } else if (parts_.permissions) {
    access = parts_.permissions->check().camera ? CameraAccess::authorized : CameraAccess::denied;
  }
  if (access == CameraAccess::authorized) {
    settings_.setAllowCameraViewing(true);
    changed();
    return;
  }
  // Denied: the switch goes back off, and the user learns what to change.
  allowCameraViewing_ = false;
  // The settings were not written on this path, so the store still says off, matching the field.
  std::string text;
  if (!refused.empty())
    text = "Camera viewing stays off: " + refused;
  else if (parts_.cameraAccess || parts_.permissions)
    text =
        "Camera viewing needs access to the camera: add your user to the \u201cvideo\u201d "
        "group (sudo usermod -aG video $USER), then log out and in again.";
  else
    text = "This computer has no camera to share.";
  tell(text);
  changed();
}

void HostModel::setNotifyOnConnect(bool value) {
  // Desktop notifications need no permission here: storing it is all.
  notifyOnConnect_ = value;
  settings_.setNotifyOnConnect(value);
  changed();
}

void HostModel::setOpenAtLogin(bool value) {
  openAtLogin_ = value;
  // May set openAtLogin_ back, so the views are told only afterwards.
  applyOpenAtLogin();
  changed();
}

void HostModel::applyOpenAtLogin(bool retried) {
  if (!parts_.loginItem) {
    openAtLogin_ = false;
    return;
  }
  bool registered = parts_.loginItem->isEnabled();
  if (registered == openAtLogin_)
    return;
  // On failure the field takes the item's real state and the method runs once more. If switching
  // on fails and the item still reports off, the field becomes false, the second pass finds both
  // equal and returns. Should they differ by then, it makes one last attempt; `retried` keeps a
  // failing item from causing endless recursion.
  if (!parts_.loginItem->setEnabled(openAtLogin_) && !retried) {
    // Nothing is reported: the switch shows what holds now.
    openAtLogin_ = parts_.loginItem->isEnabled();
    applyOpenAtLogin(true);
  }
}

}  // namespace tavlio
