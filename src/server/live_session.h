// LiveSession: the one live session. Admission as the session (displacing, resuming or taking
// over), the silence watch, the loss of its connection and the grace period, the final teardown
// with the lock policy, the orderly ends, and the dispatch of its messages through the route
// table. Lives on the server's queue, owned by HostServer; timers and completions hold it
// weakly. The live connection is also readable from any thread (frame-skip questions).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/framed_connection.h"
#include "protocol/records.h"
#include "protocol/secure_channel.h"
#include "server/server_context.h"
#include "server/status_board.h"
#include "server/stream_task_chain.h"
#include "session/route_table.h"

namespace tavlio {

inline constexpr double kGracePeriod = 60;
inline constexpr double kReleaseAfterSilence = 3;
inline constexpr double kDropAfterSilence = 12;
inline constexpr double kGoodbyeCloseFallback = 0.5;

class LiveSession : public std::enable_shared_from_this<LiveSession> {
 public:
  // Registers the session's own routes and each component's.
  LiveSession(std::shared_ptr<const ServerContext> context, std::shared_ptr<StatusBoard> status);

  // Server's queue.
  // The phone on `connection` finished its handshake: it becomes the session.
  void admit(const std::shared_ptr<FramedConnection>& connection,
             const ClientHandshake& hello,
             const SecureChannel::SessionKeys& keys);
  bool isSession(const FramedConnection* connection) const {
    return session_ && session_.get() == connection;
  }
  void dispatch(MessageType type, ByteView payload);
  // Sends on the live connection, if there is one.
  void send(MessageType type, ByteView payload);
  // A videoFrame or cameraFrame whose payload is written straight into the frame buffer that
  // is sealed in place and sent: the access unit is copied once, there.
  void sendVideoFrame(MessageType type, bool keyframe, ByteView accessUnit);
  // Any accepted connection closed; only the session's matters here.
  void connectionClosed(FramedConnection* connection);
  void endSession();
  void endSession(std::string reason);
  // Ends the device's session, live or in grace.
  void removeDevice(const std::string& id);
  // Closes the live connection and tears the session down at once.
  void stop();
  // After the stream work queued so far (the teardown's display restoration).
  void afterStreamWork(std::function<void()> fn);

  // Any thread.
  std::shared_ptr<FramedConnection> liveConnection() const;

 private:
  void registerRoutes();
  void messageHeard();
  void heartbeatTick();
  void releaseInput();
  void closeByRequest();
  void teardown();
  void setLive(std::shared_ptr<FramedConnection> connection);

  std::shared_ptr<const ServerContext> context_;
  std::shared_ptr<StatusBoard> status_;
  RouteTable routes_;
  std::shared_ptr<StreamTaskChain> streamTasks_;

  std::shared_ptr<FramedConnection> session_;
  std::optional<std::string> sessionDeviceID_;
  bool sessionActive_ = false;  // admitted and not yet torn down (live or in grace)
  std::optional<std::string> graceDeviceID_;
  WorkHandle graceWork_;
  double lastHeard_ = 0;
  bool releasedForSilence_ = false;
  bool endingByRequest_ = false;
  std::unique_ptr<RepeatingTimer> heartbeat_;

  mutable std::mutex liveLock_;
  std::shared_ptr<FramedConnection> liveSnapshot_;
};

}  // namespace tavlio
