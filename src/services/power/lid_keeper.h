// LidKeeper: lid-closed mode. When the user switched it on and the conditions allow, the
// privileged helper keeps the computer awake with its lid closed; otherwise it lets it sleep.
// On mains that holds while the mode is on; on battery only during a session, for 30 minutes
// after one ends and for 30 minutes after the lid was closed; a battery below 6 % or a hot
// computer always lets it sleep. It keeps the helper's service approved, checks in with the
// helper every 15 s while sleep is held off (the helper lets go by itself when check-ins
// stop), keeps a one-line summary for the user and drives the status the phone sees (its
// StatusReporter).
//
// Warmth, battery and power source are read at each evaluation: every 15 s, at a switch, a
// session's start and end, and when the helper becomes ready (the desktop sends no thermal
// change of its own, so heat lets the computer sleep within 15 s).
//
// Main queue only. Calls to the helper may wait, so they run on the helper queue, in order;
// the registration is read on the main queue. The probes and services must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/serial_queue.h"
#include "platform/defaults_store.h"
#include "platform/helper_service.h"
#include "platform/lid_helper.h"
#include "platform/power_status.h"
#include "services/status/status_reporter.h"

namespace tavlio {

struct LidKeeperDeps {
  std::shared_ptr<SerialQueue> mainQueue;
  std::shared_ptr<SerialQueue> helperQueue;  // may wait: the helper's calls
  std::shared_ptr<PowerStatusProbes> probes;
  std::shared_ptr<LidHelper> helper;
  std::shared_ptr<HelperService> service;
  std::shared_ptr<DefaultsStore> defaults;  // "lidMode.v2"; may be null (off, not stored)
};

class LidKeeper : public std::enable_shared_from_this<LidKeeper> {
 public:
  enum class HelperState { notInstalled, needsApproval, ready, failed };

  static constexpr const char* kLidModeKey = "lidMode.v2";
  static constexpr double kTick = 15.0;
  static constexpr double kReachableWindow = 1800.0;
  static constexpr double kApprovalPoll = 2.0;
  static constexpr int kApprovalPolls = 120;
  static constexpr int kLowBattery = 6;  // below this the computer may sleep

  // Reads the switch, the helper's registration, starts the 15 s timer and evaluates once.
  static std::shared_ptr<LidKeeper> create(LidKeeperDeps deps);
  ~LidKeeper();

  // The user's switch: stored, the helper registered when it is turned on, then evaluated.
  void setEnabled(bool value);
  void evaluate();
  // A phone session started: marked live, evaluated, and the full status sent.
  void sessionStarted();
  // It ended (or its connection was lost): on battery the computer stays reachable for the
  // window, then evaluated.
  void sessionEnded();
  // The host is stopping: the helper is told to let the computer sleep, if it was told
  // otherwise, and this waits for that call.
  void terminate();

  StatusReporter& status() { return status_; }
  bool enabled() const { return enabled_; }
  HelperState helperState() const { return helperState_; }
  const std::string& summary() const { return summary_; }
  bool applied() const { return applied_; }
  bool sessionActive() const { return sessionActive_; }
  // Whether the status's lidMode is true: the mode is on and its helper ready.
  bool lidMode() const { return enabled_ && helperState_ == HelperState::ready; }

 private:
  explicit LidKeeper(LidKeeperDeps deps);
  void start();
  void tick();
  void refreshHelperState();
  void registerHelper();
  void pollApproval(int attempt);
  void apply(bool want);
  void extendReachable();
  std::string summaryFor(bool want,
                         bool onPower,
                         bool warm,
                         bool low,
                         std::optional<int> battery) const;

  LidKeeperDeps deps_;
  StatusReporter status_;
  bool enabled_ = false;
  HelperState helperState_ = HelperState::notInstalled;
  std::string summary_;
  bool sessionActive_ = false;
  std::optional<double> reachableUntil_;  // main queue's clock
  bool applied_ = false;
  bool wasLidClosed_ = false;
  std::unique_ptr<RepeatingTimer> timer_;
  WorkHandle approvalPoll_;
};

const char* lidHelperStateName(LidKeeper::HelperState state);

}  // namespace tavlio
