// SessionOutput: what a component may say to the live session. Thread-safe: calls hop to the
// server's queue, where the message is sent only if a session is live at that moment. The
// server owns the realisation; components hold it for their life.
#pragma once

#include <memory>

#include "base/bytes.h"
#include "protocol/message_type.h"
#include "protocol/payloads.h"

namespace tavlio {

class FramedConnection;

class SessionOutput {
 public:
  virtual ~SessionOutput() = default;
  virtual void send(MessageType type, Bytes payload) = 0;
  // A videoFrame or cameraFrame for the encoded access unit, which is shared, not copied, until
  // the frame is built: the server writes it straight into the frame it seals and sends. This
  // default (for outputs that only record) sends the payload built here.
  virtual void sendVideoFrame(MessageType type,
                              bool keyframe,
                              std::shared_ptr<const Bytes> accessUnit) {
    if (accessUnit)
      send(type, encodeVideoFrame(keyframe, *accessUnit));
  }
  // Frame-skip questions asked from the encoders' queues: true when a session is live and more
  // than 2 (screen) or 3 (camera) video frames wait on its connection.
  virtual bool shouldSkipScreenFrame() const = 0;
  virtual bool shouldSkipCameraFrame() const = 0;
  // The live session's connection, or null; for senders that pace themselves on write
  // completions (file transfers). Any thread; the connection itself is used on the server queue.
  virtual std::shared_ptr<FramedConnection> liveConnection() const { return nullptr; }
};

}  // namespace tavlio
