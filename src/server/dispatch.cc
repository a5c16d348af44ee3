// The live session's own routes, message dispatch through the route table, and the output
// components send through.
#include "protocol/json_codec.h"
#include "protocol/payload_limits.h"
#include "server/server_core.h"
#include "server/session_output.h"

namespace tavlio {
namespace {

// Carries messages between the live session and the code that serves them. Incoming ones reach
// dispatch, which drops oversized JSON and passes the rest to the route table filled by
// registerSessionRoutes. Outgoing ones leave through the output object, which holds the core
// weakly and sends on the core's queue, while its frame checks read liveSnapshot under
// snapshotLock on the caller's thread.
constexpr int kScreenSkipAbove = 2;
constexpr int kCameraSkipAbove = 3;

class CoreSessionOutput : public SessionOutput {
 public:
  explicit CoreSessionOutput(std::weak_ptr<ServerCore> core) : core_(std::move(core)) {}

  // The session is looked up when the queued work runs, so a payload sent just before the session
  // ends is dropped silently.
  void send(MessageType type, Bytes payload) override {
    auto core = core_.lock();
    if (!core)
      return;
    std::weak_ptr<ServerCore> weak = core;
    core->deps.queue->async([weak, type, payload = std::move(payload)] {
      if (auto c = weak.lock())
        c->sendToSession(type, payload);
    });
  }

  bool shouldSkipScreenFrame() const override { return pendingAbove(kScreenSkipAbove); }
  bool shouldSkipCameraFrame() const override { return pendingAbove(kCameraSkipAbove); }
  std::shared_ptr<FramedConnection> liveConnection() const override {
    auto core = core_.lock();
    if (!core)
      return nullptr;
    std::lock_guard<std::mutex> guard(core->snapshotLock);
    return core->liveSnapshot;
  }

 private:
  // The limit itself still passes: with 3 frames pending a screen frame is skipped (3 > 2) but a
  // camera frame is not (3 > 3 is false). Without a live connection nothing is skipped here.
  bool pendingAbove(int limit) const {
    auto core = core_.lock();
    if (!core)
      return false;
    std::shared_ptr<FramedConnection> live;
    {
      std::lock_guard<std::mutex> guard(core->snapshotLock);
      live = core->liveSnapshot;
    }
    return live && live->pendingVideoFrames() > limit;
  }

  std::weak_ptr<ServerCore> core_;
};

}  // namespace

std::shared_ptr<SessionOutput> makeSessionOutput(const std::shared_ptr<ServerCore>& core) {
  return std::make_shared<CoreSessionOutput>(core);
}

void ServerCore::registerSessionRoutes() {
  routes.onSignal(MessageType::ping, [this] { sendToSession(MessageType::pong, {}); });
  routes.onSignal(MessageType::goodbye, [this] {
    if (session) {
      endingByRequest = true;
      // The extra reference keeps the connection alive through close() even if `session` is reset
      // during the call.
      auto live = session;
      live->close();
    }
  });
  if (auto screen = deps.screen) {
    routes.onRecord<SessionConfig>(MessageType::sessionConfig,
                                   [this, screen](const SessionConfig& config) {
                                     if (session)
                                       screen->applyConfig(config, session->stream().isRemote());
                                   });
    routes.onSignal(MessageType::requestKeyframe, [screen] { screen->requestKeyframe(); });
  }
  for (const auto& component : deps.components) {
    if (component)
      component->registerRoutes(routes);
  }
}

void ServerCore::sendToSession(MessageType type, ByteView payload) {
  if (session && !session->isClosed())
    session->send(type, payload);
}

void ServerCore::dispatch(MessageType type, Bytes payload) {
  // Comes before the size check, so a message that is then dropped still counts as heard.
  messageHeard();
  // A JSON payload larger than its record could be is dropped unparsed, as undecodable.
  if (auto limit = jsonPayloadLimit(type); limit && payload.size() > *limit)
    return;
  // Types nobody serves (handshake types, host-to-phone types) are ignored on a live session.
  routes.dispatch(type, payload);
}

}  // namespace tavlio
