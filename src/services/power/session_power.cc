#include "services/power/session_power.h"

namespace tavlio {

SessionPower::SessionPower(SerialQueue& mainQueue, PowerControl& power, SpeakerMute* mute)
    : main_(mainQueue), power_(power), mute_(mute) {}

SessionPower::~SessionPower() {
  if (activity_)
    activity_->cancel();
}

void SessionPower::declareSessionPower() {
  power_.declareUserActivity();
  if (activity_)
    return;  // a session start while one is held begins no second one
  hold_ = power_.holdIdleSleep(kActivityReason);
  activity_ = std::make_unique<RepeatingTimer>(main_, kActivityInterval, kActivityInterval,
                                               [this] { power_.declareUserActivity(); });
}

void SessionPower::endSessionActivity() {
  if (activity_) {
    activity_->cancel();
    activity_.reset();
  }
  hold_.reset();
}

void SessionPower::setMacSilenced(bool on) {
  if (!mute_)
    return;
  if (on) {
    std::optional<bool> muted = mute_->isMuted();
    if (!muted)
      return;  // no output to read: nothing happens
    if (*muted)
      return;  // the user's own mute (or ours, already): left as it is
    mute_->setMuted(true);
    mutedByUs_ = true;
    return;
  }
  if (!mutedByUs_)
    return;
  if (mute_->isMuted())
    mute_->setMuted(false);
  mutedByUs_ = false;
}

}  // namespace tavlio
