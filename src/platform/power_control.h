// Keeping the computer awake and quiet while the phone may need it: holds that stop idle sleep,
// the declaration of user activity, and the mute of the default sound output. Calls may wait
// briefly on the system's services (at most a few seconds); the host makes them on its main
// queue. Each fails silently: a hold that cannot be taken is null, a mute that cannot be read
// is none.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tavlio {

// While it lives, the system does not go to sleep for being idle. Destroying it lets go.
class SleepHold {
 public:
  virtual ~SleepHold() = default;
};

class PowerControl {
 public:
  virtual ~PowerControl() = default;
  // A new hold, shown to the user with `why`; null when none could be taken.
  virtual std::unique_ptr<SleepHold> holdIdleSleep(const std::string& why) = 0;
  // Counts as input from the user now: the screen saver and display power-saving start their
  // idle time again (and a blanked display wakes).
  virtual void declareUserActivity() = 0;
};

// The mute of the default sound output (the one the desktop plays through).
class SpeakerMute {
 public:
  virtual ~SpeakerMute() = default;
  // Whether it is muted; none when there is no such output or it cannot be read.
  virtual std::optional<bool> isMuted() = 0;
  // False when it could not be set.
  virtual bool setMuted(bool muted) = 0;
};

}  // namespace tavlio
