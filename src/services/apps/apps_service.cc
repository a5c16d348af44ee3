/*
 * Serves the phone's app list, app switching and window handling, and watches for app changes
 * while a session lives. Routes deliver requests on the main queue, and the session hooks hop
 * there before they touch any state. An app event restarts two timers: one ends in a fresh list
 * for the phone, the other hands the frontmost app's pid and name to the refreshActions callback.
 * Stopping the watch cancels both.
 */
#include "services/apps/apps_service.h"

#include "protocol/json_codec.h"

namespace tavlio {

std::shared_ptr<AppsService> AppsService::create(AppsServiceDeps deps) {
  // These three are used later without a null check, so no service is made without them and the
  // caller must expect null. The catalogue, the image encoder and shapedDisplay may be missing.
  if (!deps.mainQueue || !deps.windows || !deps.mover)
    return nullptr;
  return std::shared_ptr<AppsService>(new AppsService(std::move(deps)));
}

// The directory is built from deps_, since the parameter has been moved from by then; this needs
// deps_ to be declared before directory_.
AppsService::AppsService(AppsServiceDeps deps)
    : deps_(std::move(deps)), directory_(AppListDeps{deps_.windows, deps_.catalog, deps_.images}) {}

AppsService::~AppsService() {
  for (auto* w : {&appPushWork_, &actionsWork_})
    if (*w)
      (*w)->cancel();
}

void AppsService::attach(std::shared_ptr<SessionOutput> output) {
  output_ = std::move(output);
}

void AppsService::registerRoutes(RouteTable& routes) {
  // A shared pointer in the handlers would let the route table keep the service alive.
  std::weak_ptr<AppsService> weak = weak_from_this();
  auto main = deps_.mainQueue;
  routes.onSignal(
      MessageType::requestApps,
      [weak] {
        if (auto self = weak.lock())
          self->sendAppList();
      },
      main);
  routes.onRecord<AppActivation>(
      MessageType::activateApp,
      [weak](const AppActivation& a) {
        if (auto self = weak.lock())
          self->activateApp(a.pid);
      },
      main);
  routes.onSignal(
      MessageType::bringWindowsHere,
      [weak] {
        if (auto self = weak.lock())
          self->bringWindowsHere();
      },
      main);
  routes.onInput<WindowGrab, WindowMove, WindowRelease, WindowArrange>(
      [weak](const InputEvent& event) {
        if (auto self = weak.lock())
          self->handleWindowInput(event);
      },
      main);
}

void AppsService::sessionStarted(bool) {
  std::weak_ptr<AppsService> weak = weak_from_this();
  deps_.mainQueue->async([weak] {
    if (auto self = weak.lock())
      self->startAppWatch();
  });
}

void AppsService::sessionEnded() {
  std::weak_ptr<AppsService> weak = weak_from_this();
  deps_.mainQueue->async([weak] {
    if (auto self = weak.lock())
      self->stopAppWatch();
  });
}

void AppsService::sendAppList() {
  AppList list = directory_.build();
  if (output_)
    output_->send(MessageType::appList, encodeRecord(list));
}

void AppsService::activateApp(int32_t pid) {
  if (pid != deps_.windows->ownPid())
    deps_.windows->activateApp(pid);
  std::weak_ptr<AppsService> weak = weak_from_this();
  // The display is asked for when the timer fires, so a change during the wait is taken into
  // account. No handle is kept: two quick activations each get their own gathering, and
  // stopAppWatch does not cancel it.
  deps_.mainQueue->after(kGatherAfterActivation, [weak, pid] {
    auto self = weak.lock();
    if (!self || !self->deps_.shapedDisplay)
      return;
    if (std::optional<uint32_t> d = self->deps_.shapedDisplay())
      self->deps_.mover->gatherWindows(*d, pid, true);
  });
}

void AppsService::bringWindowsHere() {
  if (!deps_.shapedDisplay)
    return;
  if (std::optional<uint32_t> d = deps_.shapedDisplay())
    deps_.mover->gatherWindows(*d, std::nullopt, true);
}

void AppsService::handleWindowInput(const InputEvent& event) {
  WindowMover& mover = *deps_.mover;
  // Moves and releases are handled before the display is looked up, so a grab under way can still
  // be moved and let go when no shaped display is left.
  if (auto* move = std::get_if<WindowMove>(&event)) {
    mover.moveGrabbed(move->dx, move->dy, move->scale);
    return;
  }
  if (auto* release = std::get_if<WindowRelease>(&event)) {
    mover.releaseGrab(release->snap);
    return;
  }
  // Grabs and arranging need the shaped display.
  std::optional<uint32_t> d = deps_.shapedDisplay ? deps_.shapedDisplay() : std::nullopt;
  if (!d)
    return;
  if (auto* grab = std::get_if<WindowGrab>(&event)) {
    // Relative to the display the mover reads, so both agree on where the display is.
    mover.grabWindowAt(*d, grab->x, grab->y);
  } else if (auto* arrange = std::get_if<WindowArrange>(&event)) {
    mover.arrangeFrontWindow(arrange->snap, *d);
  }
}

void AppsService::noteUserClick() {
  lastPhoneClickAt_ = deps_.mainQueue->now();
  // Replaces a pending refresh, so a run of clicks leads to one refresh after the last.
  scheduleActionsRefresh(kActionsAfterClick);
}

void AppsService::startAppWatch() {
  // A second start without an end between them keeps the present watch and its timers.
  if (watching_)
    return;
  watching_ = true;
  std::weak_ptr<AppsService> weak = weak_from_this();
  watch_ = deps_.windows->watchApps([weak](AppEvent) {
    auto self = weak.lock();
    if (!self)
      return;
    self->scheduleAppListPush();
    self->scheduleActionsRefresh(kActionsAfterChange);
  });
  // Gives the first actions without waiting for an app event. The app list is not pushed here; it
  // goes out on an event or on request.
  scheduleActionsRefresh(kActionsAfterChange);
}

void AppsService::stopAppWatch() {
  // Both timer callbacks test this flag before they do their work.
  watching_ = false;
  watch_.reset();
  for (auto* w : {&appPushWork_, &actionsWork_})
    if (*w) {
      (*w)->cancel();
      w->reset();
    }
  // Called last, when the watch and both timers are already gone. It also runs when no watch was
  // active.
  if (watchStopped)
    watchStopped();
}

void AppsService::scheduleAppListPush() {
  // A burst of app events, such as several launches in a row, ends in one list, sent
  // kAppListPushDelay after the last of them.
  if (appPushWork_)
    appPushWork_->cancel();
  std::weak_ptr<AppsService> weak = weak_from_this();
  appPushWork_ = deps_.mainQueue->after(kAppListPushDelay, [weak] {
    auto self = weak.lock();
    if (self && self->watching_)
      self->sendAppList();
  });
}

void AppsService::scheduleActionsRefresh(double delay) {
  if (actionsWork_)
    actionsWork_->cancel();
  std::weak_ptr<AppsService> weak = weak_from_this();
  actionsWork_ = deps_.mainQueue->after(delay, [weak] {
    if (auto self = weak.lock())
      self->runActionsRefresh();
  });
}

void AppsService::runActionsRefresh() {
  if (!watching_ || !refreshActions)
    return;
  std::optional<int32_t> front = deps_.windows->frontmostApp();
  // With our own process in front nothing is read, so the actions last handed over stay as they
  // are.
  if (!front || *front == deps_.windows->ownPid())
    return;
  // nameOf gives the name shown in the app list, or "App" when the process is not among the
  // running apps.
  refreshActions(*front, directory_.nameOf(*front));
}

}  // namespace tavlio
