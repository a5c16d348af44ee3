/*
 * Joins the input parts and moves work between two queues. Phone input arrives on the server
 * queue, while text focus, the password check and probes run on the main queue, reached by tasks
 * that hold the session weakly. A warp goes the other way, from pointer sharing back to the server
 * queue, so that the reporter reads the cursor again. The parts share one ForwardingReports, so
 * its target can change without rebuilding them.
 */
#include "screen/input/input_session.h"

#include "screen/input/probe.h"

namespace tavlio {
namespace {

constexpr double kFocusInterval = 0.6;

}  // namespace

// Without a target provider from the display manager, the session keeps the target itself.
InputSessionDeps InputSession::withTarget(InputSessionDeps deps, InputSession* self) {
  // This runs while deps_ is being initialised, before the target members exist, so the lambda may
  // store self but must not be called yet.
  if (!deps.displays.targetBounds)
    deps.displays.targetBounds = [self] { return self->targetBounds(); };
  return deps;
}

std::optional<Rect> InputSession::targetBounds() const {
  std::optional<uint32_t> id;
  Rect fallback;
  {
    // Copies the target out under the lock, so the display callbacks below run without it.
    std::lock_guard<std::mutex> guard(targetLock_);
    id = targetID_;
    fallback = targetFallback_;
  }
  if (!id)
    return deps_.displays.mainBounds ? deps_.displays.mainBounds() : std::nullopt;
  // Live geometry wins over the bounds given to setTargetDisplay(), which serve only when the
  // lookup has no answer.
  if (deps_.displays.displayBounds) {
    if (auto live = deps_.displays.displayBounds(*id))
      return live;
  }
  return fallback;
}

void InputSession::setTargetDisplay(uint32_t displayID, Rect bounds) {
  {
    // The new target is stored first because the reporter reads it back through targetBounds().
    // Bounds at (1920, 0) sized 1920 by 1080 put the pointer at (2880, 540).
    std::lock_guard<std::mutex> guard(targetLock_);
    targetID_ = displayID;
    targetFallback_ = bounds;
  }
  injector_->moveTo({bounds.x + bounds.width / 2, bounds.y + bounds.height / 2});
  // The fractions change with the display even where the cursor stays.
  reporter_->cursorMayHaveMoved();
}

std::shared_ptr<InputSession> InputSession::create(InputSessionDeps deps) {
  auto session = std::shared_ptr<InputSession>(new InputSession(std::move(deps)));
  session->wire();
  return session;
}

// Members are built in declaration order: deps_ comes first, so the others receive the completed
// target provider, and reports_ comes before the parts that share it.
InputSession::InputSession(InputSessionDeps deps)
    : deps_(withTarget(std::move(deps), this)),
      reports_(std::make_shared<ForwardingReports>()),
      injector_(std::make_shared<InputInjector>(
          InputInjectorDeps{deps_.queue, deps_.mainQueue, deps_.sink, deps_.displays.targetBounds,
                            deps_.lockScreen})),
      sharing_(PointerSharing::create(
          {deps_.mainQueue, deps_.monitor, deps_.sink, deps_.displays.displayBounds})),
      reporter_(PointerReporter::create(
          {deps_.queue, deps_.sink, deps_.displays.targetBounds, reports_, deps_.monitor})),
      textFocus_({deps_.accessibility, [this] { return focusDisplay(); }, reports_}),
      passwordPrompt_({deps_.windowList, deps_.displays.shapedBounds, reports_}) {}

InputSession::~InputSession() = default;

void InputSession::wire() {
  // Callbacks stored in one part hold the next part weakly, so that they do not extend its life.
  std::weak_ptr<PointerSharing> sharing = sharing_;
  injector_->onPhonePointer = [sharing](Point p) {
    if (auto s = sharing.lock())
      s->phoneMoved(p);
  };
  std::weak_ptr<PointerReporter> reporter = reporter_;
  std::shared_ptr<SerialQueue> queue = deps_.queue;
  // The warp happens on the main queue but the reporter belongs to the server queue, hence the
  // extra hop.
  sharing_->onWarp = [reporter, queue] {
    queue->async([reporter] {
      if (auto r = reporter.lock())
        r->cursorMayHaveMoved();
    });
  };
}

void InputSession::attach(std::shared_ptr<SessionOutput> output) {
  reports_->attach(std::make_shared<SessionOutputReports>(std::move(output)));
}

void InputSession::attachReports(std::shared_ptr<InputReports> reports) {
  reports_->attach(std::move(reports));
}

// Prefers the shaped display, then the main one; a provider that is null or returns nothing falls
// through to the next, and finally to a default Rect.
Rect InputSession::focusDisplay() const {
  if (deps_.displays.shapedBounds) {
    if (auto shaped = deps_.displays.shapedBounds())
      return *shaped;
  }
  if (deps_.displays.mainBounds) {
    if (auto main = deps_.displays.mainBounds())
      return *main;
  }
  return {};
}

void InputSession::sessionBound() {
  reporter_->start();
  std::weak_ptr<InputSession> weak = weak_from_this();
  deps_.mainQueue->async([weak] {
    auto self = weak.lock();
    if (!self)
      return;
    self->textFocus_.start();
    // The timer belongs to the session, so its callback must hold the session weakly; a strong
    // pointer would make the session keep itself alive.
    self->focusTimer_ = std::make_unique<RepeatingTimer>(*self->deps_.mainQueue, kFocusInterval,
                                                         kFocusInterval, [weak] {
                                                           if (auto s = weak.lock())
                                                             s->focusTick();
                                                         });
  });
}

void InputSession::connectionLost() {
  stopTimers(false);
}

void InputSession::sessionEnded() {
  stopTimers(true);
}

// The reporter stops at once on the server queue, the focus work in a main queue task. That task
// is posted to the same queue as the one in sessionBound(), so a stop following a start also runs
// after it.
void InputSession::stopTimers(bool endOfSession) {
  reporter_->stop();
  std::weak_ptr<InputSession> weak = weak_from_this();
  deps_.mainQueue->async([weak, endOfSession] {
    auto self = weak.lock();
    if (!self)
      return;
    self->focusTimer_.reset();
    self->textFocus_.stop();
    // Only the end of a session forgets the alert. After a mere connection loss the state stays,
    // so a dialog still hidden is not announced again on resume.
    if (endOfSession)
      self->passwordPrompt_.reset();
  });
}

void InputSession::focusTick() {
  refreshTextFocus();
  passwordPrompt_.check();
  if (onFocusTick)
    onFocusTick();
}

void InputSession::refreshTextFocus() {
  textFocus_.refresh();
}

void InputSession::scheduleRefreshes(std::initializer_list<double> delays) {
  std::weak_ptr<InputSession> weak = weak_from_this();
  for (double delay : delays) {
    deps_.mainQueue->after(delay, [weak] {
      if (auto self = weak.lock())
        self->refreshTextFocus();
    });
  }
}

// Presses, moves and other events do nothing here; only releases count.
void InputSession::afterInput(const InputEvent& event) {
  bool click = false;
  if (auto* button = std::get_if<ButtonEvent>(&event); button && !button->down) {
    scheduleRefreshes({0.05, 0.15, 0.35, 0.7});
    click = true;
  } else if (auto* key = std::get_if<KeyEvent>(&event); key && !key->down) {
    scheduleRefreshes({0.2});
    click = true;
  }
  if (!click)
    return;
  std::weak_ptr<InputSession> weak = weak_from_this();
  // onPhoneClick belongs to the main queue, so it is both tested and called there.
  deps_.mainQueue->async([weak] {
    auto self = weak.lock();
    if (self && self->onPhoneClick)
      self->onPhoneClick();
  });
}

// Coordinates are fractions of the display: with bounds at (100, 50) sized 400 by 800, a probe at
// (0.5, 0.25) lands on (300, 250). The id goes back unchanged, and without accessibility the
// answer is "scroll".
void InputSession::probe(double x, double y, int64_t id) {
  Rect d = focusDisplay();
  Point p{d.minX() + x * d.width, d.minY() + y * d.height};
  std::string kind =
      deps_.accessibility ? probeKind(*deps_.accessibility, p) : std::string("scroll");
  reports_->probeResult(ProbeResult{id, kind});
}

}  // namespace tavlio
