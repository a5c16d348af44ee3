/*
 * Keeps the status twice, so the server's queue can read its own copy without the lock.
 */
#include "server/status_board.h"

namespace tavlio {

void StatusBoard::set(HostStatus status) {
  status_ = status;
  std::lock_guard<std::mutex> guard(snapshotLock_);
  snapshot_ = std::move(status);
}

HostStatus StatusBoard::snapshot() const {
  std::lock_guard<std::mutex> guard(snapshotLock_);
  return snapshot_;
}

void StatusBoard::notifyChange() {
  // Captures the weak owner instead of this, so the posted block does not need the board to be
  // alive.
  mainQueue_->async([owner = owner_] {
    if (auto server = owner.lock(); server && server->onChange)
      server->onChange();
  });
}

void StatusBoard::postPairingRequest(std::optional<PairingRequest> request) {
  mainQueue_->async([owner = owner_, request = std::move(request)] {
    if (auto server = owner.lock(); server && server->onPairingRequest)
      server->onPairingRequest(request);
  });
}

}  // namespace tavlio
