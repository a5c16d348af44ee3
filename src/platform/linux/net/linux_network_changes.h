// NetworkChanges on Linux: rtnetlink's link, address and route groups, and logind's
// PrepareForSleep(false) on the system bus (when there is one), watched by one thread.
#pragma once

#include <atomic>
#include <thread>

#include "platform/network_changes.h"

namespace tavlio {

class LinuxNetworkChanges : public NetworkChanges {
 public:
  LinuxNetworkChanges() = default;
  ~LinuxNetworkChanges() override;
  void start(std::shared_ptr<SerialQueue> queue) override;
  void stop() override;

  // Whether the watch of each source could be set up (after start()).
  bool watchesNetwork() const { return netlinkFd_ >= 0; }
  bool watchesSleep() const { return sleepWatched_; }

  struct Shared;

 private:
  void run();

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  int netlinkFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  void* bus_ = nullptr;  // sd_bus*
  std::atomic<bool> sleepWatched_{false};
};

}  // namespace tavlio
