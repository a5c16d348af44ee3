// The narrow interfaces through which HostServer drives the feature components. A component
// the host was built without is simply absent (null), and its routes do nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "base/bytes.h"
#include "protocol/message_type.h"
#include "protocol/records.h"

namespace tavlio {

class FramedConnection;

// What a component may say to the live session. Thread-safe: calls hop to the server's queue,
// where the message is sent only if a session is live at that moment.
class SessionOutput {
 public:
  virtual ~SessionOutput() = default;
  virtual void send(MessageType type, Bytes payload) = 0;
  // Frame-skip questions asked from the encoders' queues: true when a session is live and more
  // than 2 (screen) or 3 (camera) video frames wait on its connection.
  virtual bool shouldSkipScreenFrame() const = 0;
  virtual bool shouldSkipCameraFrame() const = 0;
  // The live session's connection, or null; for senders that pace themselves on write
  // completions (file transfers). Any thread; the connection itself is used on the server queue.
  virtual std::shared_ptr<FramedConnection> liveConnection() const { return nullptr; }
};

// The screen: display selection, the streamer and the end-of-session display restoration.
// Called on the server's queue; completions may run on any queue.
class ScreenComponent {
 public:
  virtual ~ScreenComponent() = default;
  virtual void applyConfig(const SessionConfig& config, bool isRemote) = 0;
  virtual void requestKeyframe() = 0;
  // Stops the streamer only (a lost connection keeps displays for a resume).
  virtual void stopStreamer(std::function<void()> done) = 0;
  // Stops the streamer, restores windows and displays, releases the shaped display.
  virtual void endOfSession(std::function<void()> done) = 0;
  // The screen mode applied for the session, if any (read by the lock policy).
  virtual std::optional<ScreenMode> appliedMode() = 0;
  virtual void clearConfig() = 0;
};

// The input injector.
class InputComponent {
 public:
  virtual ~InputComponent() = default;
  virtual void handleInput(const InputEvent& event) = 0;
  virtual void releaseAll() = 0;
};

// Any other feature (files, clipboard, apps, camera, status ...): the message types it serves
// and its part in the session's life. Called on the server's queue.
class SessionService {
 public:
  virtual ~SessionService() = default;
  virtual std::set<MessageType> routes() const = 0;
  virtual void handle(MessageType type, ByteView payload) = 0;
  virtual void sessionStarted(bool resumed) { (void)resumed; }
  // The connection closed (a grace period may follow).
  virtual void connectionClosed() {}
  // The final end of the session.
  virtual void sessionEnded() {}
};

}  // namespace tavlio
