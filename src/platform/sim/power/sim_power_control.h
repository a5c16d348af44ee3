// Simulated PowerControl, SpeakerMute and HelperService: knobs and records for tests.
// Single-threaded: use from the test's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/helper_service.h"
#include "platform/power_control.h"

namespace tavlio {

class SimPowerControl : public PowerControl {
 public:
  std::unique_ptr<SleepHold> holdIdleSleep(const std::string& why) override {
    ++holdsTaken;
    if (!canHold)
      return nullptr;
    return std::make_unique<Hold>(*this, why);
  }
  void declareUserActivity() override { ++activityDeclared; }

  // The holds alive now, by their reasons, in the order they were taken.
  std::vector<std::string> held;
  int holdsTaken = 0;  // asked for, including the refused ones
  int activityDeclared = 0;
  bool canHold = true;

 private:
  struct Hold : SleepHold {
    Hold(SimPowerControl& owner, std::string why) : owner_(owner), why_(std::move(why)) {
      owner_.held.push_back(why_);
    }
    ~Hold() override {
      for (auto it = owner_.held.begin(); it != owner_.held.end(); ++it) {
        if (*it == why_) {
          owner_.held.erase(it);
          break;
        }
      }
    }
    SimPowerControl& owner_;
    std::string why_;
  };
};

class SimSpeakerMute : public SpeakerMute {
 public:
  std::optional<bool> isMuted() override {
    if (!present)
      return std::nullopt;
    return muted;
  }
  bool setMuted(bool value) override {
    if (!present)
      return false;
    muted = value;
    ++sets;
    return true;
  }
  bool present = true;  // false: no output to read or set
  bool muted = false;
  int sets = 0;
};

class SimHelperService : public HelperService {
 public:
  HelperRegistration registration() override { return state; }
  void requestApproval() override { ++approvalsAsked; }
  HelperRegistration state = HelperRegistration::notInstalled;
  int approvalsAsked = 0;
};

}  // namespace tavlio
