// SessionPower: the computer's side of a live session. At its start the user's activity is
// declared and a hold against idle sleep is taken (one, however often a session starts); while
// it is held, activity is declared again every 30 s so the screen saver and display
// power-saving stay off as long as the phone uses the computer; both end with the session.
// It also silences the default sound output while the computer's sound plays on the phone,
// and gives the user's own mute back afterwards: the output is unmuted only if this muted it.
// Main queue only; the queue and the platform services must outlive it.
#pragma once

#include <memory>

#include "base/serial_queue.h"
#include "platform/power_control.h"

namespace tavlio {

class SessionPower {
 public:
  static constexpr double kActivityInterval = 30.0;
  static constexpr const char* kActivityReason = "Your phone is using this computer";

  // mute may be null: no sound output to silence.
  SessionPower(SerialQueue& mainQueue, PowerControl& power, SpeakerMute* mute);
  ~SessionPower();

  void declareSessionPower();
  void endSessionActivity();
  // on: mute unless the user already had; off: unmute only what this muted.
  void setMacSilenced(bool on);

  bool activityHeld() const { return hold_ != nullptr || activity_ != nullptr; }
  bool mutedByUs() const { return mutedByUs_; }

 private:
  SerialQueue& main_;
  PowerControl& power_;
  SpeakerMute* mute_;
  std::unique_ptr<SleepHold> hold_;
  std::unique_ptr<RepeatingTimer> activity_;
  bool mutedByUs_ = false;
};

}  // namespace tavlio
