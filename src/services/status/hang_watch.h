// HangWatch: notices a main thread that has stopped answering and restarts the program. From its
// own queue it ticks every 5 s; each tick asks the main queue for the time, and that answer,
// posted back to the watch queue, is the heartbeat. When more than 30 s have passed since the
// last heartbeat, a fresh copy is started and this process exits. Not started under a debugger
// (a stopped debuggee would look hung). The queues, probe and relauncher must outlive it.
#pragma once

#include <memory>

#include "base/serial_queue.h"
#include "platform/process_relaunch.h"

namespace tavlio {

class HangWatch {
 public:
  static constexpr double kTick = 5.0;
  static constexpr double kLimit = 30.0;

  // lastBeat starts at the watch queue's time now.
  HangWatch(SerialQueue& watchQueue,
            SerialQueue& mainQueue,
            DebuggerProbe& debugger,
            Relauncher& relauncher);
  ~HangWatch();

  // Once during start-up; a second call, or a call under a debugger, does nothing. Never stopped.
  void start();
  // The user-asked restart: a fresh copy starts once this process has ended; the caller then
  // terminates normally.
  void reopen() { relauncher_.relaunchAfterExit(); }

  bool running() const { return timer_ != nullptr; }

 private:
  void tick();

  SerialQueue& watch_;
  SerialQueue& main_;
  DebuggerProbe& debugger_;
  Relauncher& relauncher_;
  std::unique_ptr<RepeatingTimer> timer_;
  double lastBeat_;  // watch queue only
  // Lets answers from the main queue find out that the watch is gone.
  std::shared_ptr<HangWatch*> self_;
};

}  // namespace tavlio
