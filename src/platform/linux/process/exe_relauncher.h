// Relauncher on Linux: a child process, detached into its own session and holding none of this
// process's descriptors, waits for this process to exit (end of a pipe only we hold), waits
// `delaySeconds` more and then runs the program /proc/self/exe named with the same arguments.
#pragma once

#include <string>
#include <vector>

#include "platform/process_relaunch.h"

namespace tavlio {

class ExeRelauncher : public Relauncher {
 public:
  // args: the program's arguments from argv[0] on; delaySeconds: the pause after our exit.
  ExeRelauncher(std::vector<std::string> args, double delaySeconds = 1.0);
  // The arguments of this process, from /proc/self/cmdline.
  static ExeRelauncher forThisProcess(double delaySeconds = 1.0);

  void relaunchAfterHang() override;
  void relaunchAfterExit() override;

 private:
  // Starts the waiting child; false when it could not be started.
  bool spawnWaiter();

  std::vector<std::string> args_;
  double delay_;
};

}  // namespace tavlio
