/*
 * Moves the session hooks, which arrive on another queue, onto the main queue and drives the
 * idle-sleep hold, the sound and the lid keeper there. A start takes the hold and connects status
 * to the output; a lost connection tells only the lid keeper; the end also restores the sound and
 * drops the hold. attach must come before the first start, or status has no output to go to.
 */
#include "services/power/power_session.h"

#include "protocol/json_codec.h"

namespace tavlio {

namespace {

// Silences without holds when there is no power control (the sound still needs its rule).
class NoPowerControl : public PowerControl {
 public:
  std::unique_ptr<SleepHold> holdIdleSleep(const std::string&) override { return nullptr; }
  void declareUserActivity() override {}
};

}  // namespace

std::shared_ptr<PowerSession> PowerSession::create(PowerSessionDeps deps) {
  return std::shared_ptr<PowerSession>(new PowerSession(std::move(deps)));
}

PowerSession::PowerSession(PowerSessionDeps deps) : deps_(std::move(deps)) {
  if (!deps_.power)
    deps_.power = std::make_shared<NoPowerControl>();
  // SessionPower keeps plain references and a raw mute pointer; deps_ owns what they point to and,
  // being declared first, is destroyed after it.
  sessionPower_ = std::make_unique<SessionPower>(*deps_.mainQueue, *deps_.power, deps_.mute.get());
}

void PowerSession::attach(std::shared_ptr<SessionOutput> output) {
  output_ = std::move(output);
}

void PowerSession::registerRoutes(RouteTable& routes) {
  (void)routes;  // macStatus only goes out
}

template <typename Fn>
void PowerSession::onMain(Fn fn) {
  // Weak, so a queued hook does not keep the object alive; if it is gone by then, the hook does
  // nothing.
  std::weak_ptr<PowerSession> weak = weak_from_this();
  deps_.mainQueue->async([weak, fn = std::move(fn)] {
    if (auto self = weak.lock())
      fn(*self);
  });
}

void PowerSession::sessionStarted(bool resumed) {
  (void)resumed;
  onMain([](PowerSession& self) {
    self.sessionPower_->declareSessionPower();
    if (!self.deps_.lidKeeper)
      return;
    std::weak_ptr<SessionOutput> output = self.output_;
    // The output sends only while a session is live; later snapshots are dropped there.
    self.deps_.lidKeeper->status().onStatusChange = [output](const MacStatus& status) {
      if (auto o = output.lock())
        o->send(MessageType::macStatus, encodeRecord(status));
    };
    // Comes after the callback is installed, because this call sends the full status, which would
    // otherwise miss the output.
    self.deps_.lidKeeper->sessionStarted();
  });
}

void PowerSession::connectionClosed() {
  onMain([](PowerSession& self) {
    if (self.deps_.lidKeeper)
      self.deps_.lidKeeper->sessionEnded();
  });
}

void PowerSession::sessionEnded() {
  onMain([](PowerSession& self) {
    if (self.deps_.lidKeeper)
      self.deps_.lidKeeper->sessionEnded();
    self.sessionPower_->setMacSilenced(false);
    self.sessionPower_->endSessionActivity();
  });
}

void PowerSession::setMacSilenced(bool on) {
  sessionPower_->setMacSilenced(on);
}

}  // namespace tavlio
