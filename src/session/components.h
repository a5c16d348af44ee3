// The interfaces through which the session server drives the feature components. A component
// the host was built without is simply absent (null), and nothing serves its routes.
#pragma once

#include <functional>
#include <optional>

#include "protocol/records.h"
#include "session/route_table.h"
#include "session/session_output.h"

namespace tavlio {

// A feature of the session (input, files, clipboard, apps, camera, status ...): the routes it
// serves and its part in the session's life. Owned by whoever builds the host and shared with
// the server. registerRoutes is called once, while the server is built; every other call comes
// on the server's queue.
class SessionComponent {
 public:
  virtual ~SessionComponent() = default;
  // The message types and input cases this component serves. Handlers run on the server's queue
  // unless registered with another queue, and hold the component weakly.
  virtual void registerRoutes(RouteTable& routes) = 0;
  virtual void sessionStarted(bool resumed) { (void)resumed; }
  // The connection closed (a grace period may follow).
  virtual void connectionClosed() {}
  // The final end of the session.
  virtual void sessionEnded() {}
  // Lets go of held buttons and keys: after 3 s of silence, when the connection closes and at
  // the end of the session.
  virtual void releaseInput() {}
};

// The screen: display selection, the streamer and the end-of-session display restoration. The
// session serves its routes (sessionConfig needs the transport kind, requestKeyframe) and
// chains its stream work. Called on the server's queue; completions may run on any queue.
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

}  // namespace tavlio
