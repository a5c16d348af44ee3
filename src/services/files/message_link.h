// MessageLink: one connection to the phone that reports when each message was handed to the
// transport, so that a transfer can keep one chunk in flight and stay on the connection it
// started on. Used on the session server's queue; completions arrive there.
#pragma once

#include <functional>
#include <memory>

#include "base/bytes.h"
#include "base/serial_queue.h"
#include "protocol/message_type.h"

namespace tavlio {

class FramedConnection;
class SessionOutput;

class MessageLink {
 public:
  virtual ~MessageLink() = default;
  // Sends one message; the payload is taken (copied or sealed) before this returns, so the
  // caller may reuse its buffer. `completion` (may be empty) runs once the transport took the
  // message; it never runs when the message could not be sent (the connection is gone).
  virtual void send(MessageType type, ByteView payload, std::function<void()> completion) = 0;
};

// A link over one framed connection, held weakly: once the connection is gone, sends do nothing.
std::shared_ptr<MessageLink> makeConnectionLink(
    const std::shared_ptr<FramedConnection>& connection);

// A link over a SessionOutput, which reports no write completions: each completion is posted to
// `serverQueue` after the message, so chunks are paced by the queue, not by the transport.
std::shared_ptr<MessageLink> makeOutputLink(std::shared_ptr<SessionOutput> output,
                                            std::shared_ptr<SerialQueue> serverQueue);

}  // namespace tavlio
