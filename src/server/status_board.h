// StatusBoard: the server's status and the interface's callbacks. The status is set on the
// server's queue (by the listener and the live session) and read from any thread as a snapshot;
// change notifications and pairing prompts are posted to the main queue, to the HostServer's
// onChange and onPairingRequest, which it holds weakly. Owned by HostServer, shared by its parts.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "server/host_server.h"

namespace tavlio {

class StatusBoard {
 public:
  explicit StatusBoard(std::shared_ptr<SerialQueue> mainQueue) : mainQueue_(std::move(mainQueue)) {}
  // Once, right after the HostServer is made.
  void setOwner(std::weak_ptr<HostServer> owner) { owner_ = std::move(owner); }

  // Server's queue.
  const HostStatus& current() const { return status_; }
  bool isConnected() const { return std::holds_alternative<StatusConnected>(status_); }
  void set(HostStatus status);
  void notifyChange();
  // A new prompt, or nullopt to withdraw the open one.
  void postPairingRequest(std::optional<PairingRequest> request);

  // Any thread.
  HostStatus snapshot() const;

 private:
  std::shared_ptr<SerialQueue> mainQueue_;
  std::weak_ptr<HostServer> owner_;
  HostStatus status_ = StatusStarting{};
  mutable std::mutex snapshotLock_;
  HostStatus snapshot_ = StatusStarting{};
};

}  // namespace tavlio
