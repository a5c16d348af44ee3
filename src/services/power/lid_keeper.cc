/*
 * Decides whether this computer should keep running with its lid closed, and passes changes of
 * that decision to a helper. The switch, the timer, session starts and ends, and the approval poll
 * each update their part of the state and then call evaluate(), which works out the decision,
 * hands it to apply() and renews the status text. State must therefore be updated before
 * evaluate() runs. Helper calls go through the helper queue.
 */
#include "services/power/lid_keeper.h"

namespace tavlio {

namespace {

// Texts shown on this computer (the panel line and `tavlio lid-mode`).
constexpr char kOffText[] = "Close the lid and keep using this computer from your phone.";
constexpr char kApprovalText[] =
    "Enable Tavlio's helper in the password prompt to finish (or run scripts/install-helper "
    "--enable as an administrator).";
constexpr char kFailedText[] =
    "Tavlio couldn't set this up. Install tavlio-helper (scripts/install-helper), then turn the "
    "switch off and on to try again.";
constexpr char kWarmText[] = "This computer is warm, so it's allowed to sleep for now.";
constexpr char kOnPowerText[] = "On power: close the lid any time and connect whenever you like.";
// The 30 minutes and the 5% are fixed text, not built from kReachableWindow or kLowBattery, so a
// change to those constants must be matched here.
constexpr char kHeldOnBatteryText[] =
    "On battery: stays reachable while you're connected and 30 minutes after. Sleeps at 5%.";
constexpr char kBatteryText[] =
    "On battery: this computer sleeps when the lid closes. Plug it in, or connect first.";

}  // namespace

const char* lidHelperStateName(LidKeeper::HelperState state) {
  switch (state) {
    case LidKeeper::HelperState::notInstalled:
      return "notInstalled";
    case LidKeeper::HelperState::needsApproval:
      return "needsApproval";
    case LidKeeper::HelperState::ready:
      return "ready";
    case LidKeeper::HelperState::failed:
      return "failed";
  }
  return "failed";
}

// start() runs only once a shared_ptr owns the keeper: in the constructor weak_from_this() would
// be empty and the timer would never reach the keeper.
std::shared_ptr<LidKeeper> LidKeeper::create(LidKeeperDeps deps) {
  std::shared_ptr<LidKeeper> keeper(new LidKeeper(std::move(deps)));
  keeper->start();
  return keeper;
}

LidKeeper::LidKeeper(LidKeeperDeps deps)
    : deps_(std::move(deps)), status_(*deps_.probes, [this] { return lidMode(); }) {}

LidKeeper::~LidKeeper() {
  if (timer_)
    timer_->cancel();
  if (approvalPoll_)
    approvalPoll_->cancel();
}

void LidKeeper::start() {
  if (deps_.defaults)
    enabled_ = deps_.defaults->getBool(kLidModeKey).value_or(false);
  // Taken before the first tick, so a lid that is already closed at launch doesn't count as just
  // closed.
  wasLidClosed_ = deps_.probes->isLidClosed();
  refreshHelperState();
  std::weak_ptr<LidKeeper> weak = weak_from_this();
  timer_ = std::make_unique<RepeatingTimer>(*deps_.mainQueue, kTick, kTick, [weak] {
    if (auto k = weak.lock())
      k->tick();
  });
  evaluate();
}

// This never yields `failed`; a refresh replaces an earlier `failed` with what the service reports
// now.
void LidKeeper::refreshHelperState() {
  if (!deps_.service) {
    helperState_ = HelperState::notInstalled;
    return;
  }
  switch (deps_.service->registration()) {
    case HelperRegistration::notInstalled:
      helperState_ = HelperState::notInstalled;
      break;
    case HelperRegistration::needsApproval:
      helperState_ = HelperState::needsApproval;
      break;
    case HelperRegistration::ready:
      helperState_ = HelperState::ready;
      break;
  }
}

void LidKeeper::setEnabled(bool value) {
  enabled_ = value;
  if (deps_.defaults)
    deps_.defaults->setBool(kLidModeKey, value);
  if (value)
    registerHelper();
  evaluate();
}

// Called when the switch is turned on. A helper that is neither ready nor waiting for approval
// ends as `failed`, which selects the text about installing it.
void LidKeeper::registerHelper() {
  refreshHelperState();
  if (helperState_ == HelperState::ready)
    return;
  // The service's files come with the installation; what is left to do here is its approval.
  if (helperState_ == HelperState::needsApproval) {
    deps_.service->requestApproval();
    pollApproval(0);
    return;
  }
  helperState_ = HelperState::failed;
}

// Checks again after each delay until the helper is ready, the attempts run out or the switch is
// off. Cancelling the earlier poll first keeps a single chain running when approval is requested
// again.
void LidKeeper::pollApproval(int attempt) {
  if (approvalPoll_)
    approvalPoll_->cancel();
  approvalPoll_.reset();
  if (attempt >= kApprovalPolls || !enabled_)
    return;
  std::weak_ptr<LidKeeper> weak = weak_from_this();
  approvalPoll_ = deps_.mainQueue->after(kApprovalPoll, [weak, attempt] {
    auto k = weak.lock();
    if (!k)
      return;
    // This poll has already fired, so it is cleared before the next one is set up.
    k->approvalPoll_.reset();
    k->refreshHelperState();
    if (k->helperState_ == HelperState::ready)
      k->evaluate();
    else
      k->pollApproval(attempt + 1);
  });
}

void LidKeeper::evaluate() {
  PowerStatusProbes& probes = *deps_.probes;
  std::optional<int> battery = probes.batteryPercent();
  bool onPower = probes.isOnACPower();
  bool warm = probes.isTooWarm();
  // An unknown battery level doesn't count as low, and neither does any level on power.
  bool low = !onPower && battery && *battery < kLowBattery;

  bool want = false;
  if (enabled_) {
    // An unready helper, a low battery or heat overrides everything else, even power or a live
    // session. Otherwise power is enough; on battery it takes a session or an open reachable
    // window.
    bool blocked = helperState_ != HelperState::ready || low || warm;
    if (blocked || onPower) {
      want = !blocked;
    } else if (sessionActive_) {
      want = true;
    } else {
      want = reachableUntil_ && deps_.mainQueue->now() < *reachableUntil_;
    }
  }
  apply(want);
  summary_ = summaryFor(want, onPower, warm, low, battery);
  status_.refreshStatus(false);
}

// The first match wins, so the order is the priority: a warm computer on power shows the warm
// text, not the power one.
std::string LidKeeper::summaryFor(bool want,
                                  bool onPower,
                                  bool warm,
                                  bool low,
                                  std::optional<int> battery) const {
  if (!enabled_)
    return kOffText;
  if (helperState_ == HelperState::needsApproval)
    return kApprovalText;
  if (helperState_ == HelperState::failed)
    return kFailedText;
  if (warm)
    return kWarmText;
  if (low) {
    return "Battery at " + std::to_string(battery.value_or(0)) +
           "%. This computer sleeps at 5% unless it's plugged in.";
  }
  if (onPower)
    return kOnPowerText;
  if (want)
    return kHeldOnBatteryText;
  return kBatteryText;
}

void LidKeeper::apply(bool want) {
  if (want == applied_)
    return;
  // Leaves applied_ unchanged, so a later evaluate() can try again once the helper is ready.
  if (want && helperState_ != HelperState::ready)
    return;
  applied_ = want;
  if (!deps_.helper || !deps_.helperQueue)
    return;
  std::shared_ptr<LidHelper> helper = deps_.helper;
  // The job holds the helper itself, not the keeper, so it can still run after the keeper is gone.
  deps_.helperQueue->async([helper, want] { (void)helper->setLidClosedMode(want); });
}

void LidKeeper::tick() {
  bool lid = deps_.probes->isLidClosed();
  // Only the change from open to closed on battery opens the window; a lid that stays closed
  // doesn't extend it at each tick. This comes before evaluate() so that the same tick already
  // counts it.
  if (lid && !wasLidClosed_ && !deps_.probes->isOnACPower())
    extendReachable();
  wasLidClosed_ = lid;
  evaluate();
  if (applied_ && deps_.helper && deps_.helperQueue) {
    std::shared_ptr<LidHelper> helper = deps_.helper;
    deps_.helperQueue->async([helper] { (void)helper->stillWanted(); });
  }
}

void LidKeeper::extendReachable() {
  double until = deps_.mainQueue->now() + kReachableWindow;
  // The end only ever moves later, so a new call can't shorten a window that is already open.
  if (!reachableUntil_ || *reachableUntil_ < until)
    reachableUntil_ = until;
}

void LidKeeper::sessionStarted() {
  sessionActive_ = true;
  evaluate();
  status_.refreshStatus(true);
}

void LidKeeper::sessionEnded() {
  sessionActive_ = false;
  // Must come before evaluate(), which would otherwise find neither a session nor a window and let
  // go at once on battery.
  if (!deps_.probes->isOnACPower())
    extendReachable();
  evaluate();
}

void LidKeeper::terminate() {
  if (!applied_)
    return;
  applied_ = false;
  if (!deps_.helper || !deps_.helperQueue)
    return;
  std::shared_ptr<LidHelper> helper = deps_.helper;
  // Waits for the helper call to finish, unlike apply(), so the release has been attempted before
  // this returns.
  deps_.helperQueue->sync([helper] { (void)helper->setLidClosedMode(false); });
}

}  // namespace tavlio
