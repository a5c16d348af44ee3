/*
 * Keeps the phone's menu actions in step with the frontmost application. Session start, user
 * clicks and performed actions feed one delayed work item, while refreshActions skips it and reads
 * at once. Both paths end in publish, the one place that sends, and it drops a result when the
 * session is over or no output is attached. Callbacks hold weak pointers, so a late one does not
 * keep the service alive.
 */
#include "services/app_actions/app_actions_service.h"

#include "protocol/json_codec.h"

namespace tavlio {

std::shared_ptr<AppActionsService> AppActionsService::create(AppActionsServiceDeps deps) {
  return std::shared_ptr<AppActionsService>(new AppActionsService(std::move(deps)));
}

void AppActionsService::attach(std::shared_ptr<SessionOutput> output) {
  output_ = std::move(output);
}

void AppActionsService::registerRoutes(RouteTable& routes) {
  routes.onRecord<AppActionRequest>(
      MessageType::performAppAction,
      [weak = weak_from_this()](const AppActionRequest& request) {
        if (auto self = weak.lock())
          self->performAppAction(request.generation, request.index);
      },
      deps_.mainQueue);
}

void AppActionsService::sessionStarted(bool) {
  deps_.mainQueue->async([weak = weak_from_this()] {
    auto self = weak.lock();
    // A repeated start leaves the pending refresh of the running session as it is.
    if (!self || self->active_)
      return;
    self->active_ = true;
    self->scheduleActionsRefresh(kActionsRefreshAtStart);
  });
}

void AppActionsService::sessionEnded() {
  deps_.mainQueue->async([weak = weak_from_this()] {
    if (auto self = weak.lock())
      self->reset();
  });
}

void AppActionsService::reset() {
  // This also mutes a menu walk already under way: its completion still arrives, but publish drops
  // it unless a new session has begun by then.
  active_ = false;
  if (actionsWork_)
    actionsWork_->cancel();
  actionsWork_.reset();
  deps_.reader->reset();
}

void AppActionsService::scheduleActionsRefresh(double delay) {
  // Clicks at 0 s and 0.5 s thus lead to a single refresh, at 1.7 s.
  if (actionsWork_)
    actionsWork_->cancel();
  actionsWork_ = deps_.mainQueue->after(delay, [weak = weak_from_this()] {
    if (auto self = weak.lock())
      self->refreshFrontmost();
  });
}

void AppActionsService::refreshFrontmost() {
  // With no isTrusted function the check is passed over; with one, it is asked at each refresh, so
  // a permission granted mid-session counts from the next one.
  if (!active_ || (deps_.isTrusted && !deps_.isTrusted()))
    return;
  deps_.reader->refreshFrontmost([weak = weak_from_this()](std::optional<AppActions> actions) {
    if (auto self = weak.lock())
      self->publish(std::move(actions));
  });
}

void AppActionsService::refreshActions(int32_t pid, std::string name) {
  if (!active_ || (deps_.isTrusted && !deps_.isTrusted()))
    return;
  deps_.reader->refresh(pid, std::move(name),
                        [weak = weak_from_this()](std::optional<AppActions> actions) {
                          if (auto self = weak.lock())
                            self->publish(std::move(actions));
                        });
}

void AppActionsService::publish(std::optional<AppActions> actions) {
  if (actions && active_ && output_)
    output_->send(MessageType::appActions, encodeRecord(*actions));
}

void AppActionsService::noteUserClick() {
  lastPhoneClickAt_ = deps_.mainQueue->now();
  scheduleActionsRefresh(kActionsRefreshAfterClick);
}

void AppActionsService::performAppAction(int64_t generation, int64_t index) {
  // The refresh follows even when the reader ignores an outdated generation, since perform reports
  // nothing back.
  deps_.reader->perform(generation, index);
  scheduleActionsRefresh(kActionsRefreshAfterPerform);
}

}  // namespace tavlio
