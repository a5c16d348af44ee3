// PowerSession: the power side of a phone session, as a SessionComponent. At every admission
// (a resume too) it declares the user's activity and holds off idle sleep for the session,
// installs the status callback (each snapshot goes out as macStatus while a session is live),
// and lets the lid keeper know, which sends the full status. When the connection is lost or the
// session ends the lid keeper learns that no phone is connected; at the end the computer's
// sound is given back and the session's hold let go (the lock after a session is the
// teardown's). The screen calls setMacSilenced when streaming starts. It serves no incoming
// routes. Hooks come on the server's queue and hop to the main queue, where everything here
// runs.
#pragma once

#include <memory>

#include "base/serial_queue.h"
#include "platform/power_control.h"
#include "services/power/lid_keeper.h"
#include "services/power/session_power.h"
#include "session/components.h"

namespace tavlio {

struct PowerSessionDeps {
  std::shared_ptr<SerialQueue> mainQueue;
  std::shared_ptr<LidKeeper> lidKeeper;  // may be null: no status, no lid-closed mode
  std::shared_ptr<PowerControl> power;   // may be null: no activity, no hold
  std::shared_ptr<SpeakerMute> mute;     // may be null: nothing to silence
};

class PowerSession : public SessionComponent, public std::enable_shared_from_this<PowerSession> {
 public:
  static std::shared_ptr<PowerSession> create(PowerSessionDeps deps);

  // Once, after the server exists.
  void attach(std::shared_ptr<SessionOutput> output);

  void registerRoutes(RouteTable& routes) override;
  void sessionStarted(bool resumed) override;
  void connectionClosed() override;
  void sessionEnded() override;

  // Main queue: at each start of streaming, with "silenceMac" and the phone's soundOnPhone.
  void setMacSilenced(bool on);

  // Main queue; for tests and diagnostics.
  const SessionPower* sessionPower() const { return sessionPower_.get(); }

 private:
  explicit PowerSession(PowerSessionDeps deps);
  template <typename Fn>
  void onMain(Fn fn);

  PowerSessionDeps deps_;
  std::unique_ptr<SessionPower> sessionPower_;  // null without power control
  std::shared_ptr<SessionOutput> output_;
};

}  // namespace tavlio
