// The local-network listener: TCP with the session's socket options (no-delay, keep-alive with
// a 5-second idle time). Accepted connections arrive as ByteStreams whose callbacks run on the
// queue the listener was created with.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/byte_stream.h"
#include "base/result.h"
#include "base/serial_queue.h"

namespace tavlio {

class NetworkListener {
 public:
  virtual ~NetworkListener() = default;
  enum class State { ready, failed, cancelled };
  // Each accepted connection, as a not-yet-started stream.
  std::function<void(std::unique_ptr<ByteStream>)> onConnection;
  // ready once listening; failed(message) when the listener stops working.
  std::function<void(State, std::string)> onState;
  virtual void start() = 0;
  virtual void cancel() = 0;
  virtual uint16_t port() const = 0;
};

class NetworkListenerFactory {
 public:
  virtual ~NetworkListenerFactory() = default;
  // A listener on `port` (0: a system-chosen one); an error message when it cannot be made.
  virtual Result<std::unique_ptr<NetworkListener>> listen(uint16_t port,
                                                          std::shared_ptr<SerialQueue> queue) = 0;
};

}  // namespace tavlio
