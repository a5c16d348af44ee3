// ByteStream: the transport contract every connection runs on (TCP, data channel, relay).
// Owned by the FramedConnection that uses it. All callbacks and completions arrive on the
// owner's queue (the session server's), except where an implementation says otherwise.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/bytes.h"

namespace tavlio {

// A transport failure, with the platform's description.
struct StreamError {
  std::string message;
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Called once when the transport can carry data.
  std::function<void()> onReady;
  // Each chunk of received bytes, in order, never empty.
  std::function<void(Bytes)> onData;
  // At most once, when the transport ends; with the reason when there is one.
  std::function<void(std::optional<StreamError>)> onClose;

  // True when reached from anywhere (data-channel and relay streams), false for TCP.
  virtual bool isRemote() const = 0;
  // Begins connecting and delivering data.
  virtual void start() = 0;
  // Writes the bytes in order; completion(error or none) once written or failed.
  virtual void send(Bytes data, std::function<void(std::optional<StreamError>)> completion) = 0;
  // Ends the transport; if not already ended, reports onClose(no error).
  virtual void close() = 0;
  // A short description of the peer ("127.0.0.1:51234"), for the status line.
  virtual std::string peerDescription() const { return {}; }
};

}  // namespace tavlio
