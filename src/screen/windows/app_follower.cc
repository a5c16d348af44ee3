/*
 * Turns app activations into delayed checks that bring the app's window onto the shaped display.
 * handle filters an event and records a Follow, whose timers call check; once one check has moved
 * a window, the later ones only count down.
 */
#include "screen/windows/app_follower.h"

#include <iterator>

namespace tavlio {

std::shared_ptr<AppFollower> AppFollower::create(AppFollowerDeps deps) {
  return std::shared_ptr<AppFollower>(new AppFollower(std::move(deps)));
}

AppFollower::~AppFollower() {
  cancelChecks();
}

void AppFollower::install(uint32_t displayID) {
  (void)displayID;  // each check reads the display in use; the event notes which one it was
  if (watch_)
    return;
  std::weak_ptr<AppFollower> weak = weak_from_this();
  watch_ = deps_.windows->watchApps([weak](AppEvent event) {
    if (auto self = weak.lock())
      self->handle(event);
  });
}

void AppFollower::remove() {
  watch_.reset();
  cancelChecks();
}

void AppFollower::cancelChecks() {
  for (auto& f : follows_)
    for (auto& c : f->checks)
      c->cancel();
  // Timers hold their Follow weakly, so clearing the list also disarms any check that still gets
  // to run.
  follows_.clear();
}

void AppFollower::handle(AppEvent event) {
  if (event.kind == AppEventKind::terminated || event.pid == deps_.windows->ownPid())
    return;
  std::optional<uint32_t> display = deps_.shapedDisplay ? deps_.shapedDisplay() : std::nullopt;
  if (!display)
    return;
  const double clickAt = deps_.lastPhoneClickAt ? deps_.lastPhoneClickAt() : 0;
  const double now = deps_.mainQueue->now();
  // The limit itself is excluded: after a click at 10.0 s, an event at 12.9 s counts and one at
  // 13.0 s does not.
  if (clickAt <= 0 || now - clickAt >= kRecentClick)
    return;
  auto follow = std::make_shared<Follow>();
  follow->pid = event.pid;
  follow->displayID = *display;
  follow->clickAt = clickAt;
  follow->checksLeft = std::size(kCheckDelays);
  // The Follow owns its timers' handles, so a strong reference from the timers could keep both
  // alive in a cycle.
  std::weak_ptr<Follow> weakFollow = follow;
  std::weak_ptr<AppFollower> weak = weak_from_this();
  for (double delay : kCheckDelays)
    follow->checks.push_back(deps_.mainQueue->after(delay, [weak, weakFollow] {
      auto self = weak.lock();
      auto f = weakFollow.lock();
      if (self && f)
        self->check(f);
    }));
  follows_.push_back(std::move(follow));
}

void AppFollower::check(const std::shared_ptr<Follow>& follow) {
  // Counted before any early return, so the entry leaves follows_ at its fifth check whatever the
  // outcome. The calling timer's own shared_ptr keeps the Follow valid after the erase.
  if (--follow->checksLeft == 0)
    std::erase(follows_, follow);
  if (follow->moved)
    return;
  std::optional<uint32_t> display = deps_.shapedDisplay ? deps_.shapedDisplay() : std::nullopt;
  if (!display || *display != follow->displayID)
    return;
  // The person at the computer is using the mouse: the app is theirs.
  const double localAt = deps_.lastLocalInputAt ? deps_.lastLocalInputAt() : 0;
  if (localAt > follow->clickAt)
    return;
  if (deps_.windows->frontmostApp() != follow->pid)
    return;
  if (deps_.mover->hasWindowOnDisplay(follow->pid, follow->displayID))
    return;
  follow->moved = deps_.mover->moveAppWindow(follow->pid, follow->displayID);
}

}  // namespace tavlio
