// Tells when this computer's way to the network may have changed: an interface address or a
// route came or went, or the computer woke from sleep. Reach from anywhere reconnects then.
#pragma once

#include <functional>
#include <memory>

#include "base/serial_queue.h"

namespace tavlio {

class NetworkChanges {
 public:
  enum class Change { network, wake };
  virtual ~NetworkChanges() = default;
  // Each change, on the queue given to start(). Set before start().
  std::function<void(Change)> onChange;
  virtual void start(std::shared_ptr<SerialQueue> queue) = 0;
  // No onChange after it returns. Idempotent; also done by the destructor.
  virtual void stop() = 0;
};

}  // namespace tavlio
