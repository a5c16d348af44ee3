// The live session's own routes (ping, goodbye, the screen's), the components' routes, and the
// dispatch of every message of the live connection through them.
#include "protocol/json_codec.h"
#include "protocol/payload_limits.h"
#include "protocol/payloads.h"
#include "server/live_session.h"

namespace tavlio {

void LiveSession::registerRoutes() {
  routes_.onSignal(MessageType::ping, [this] { send(MessageType::pong, {}); });
  routes_.onSignal(MessageType::goodbye, [this] {
    if (session_)
      closeByRequest();
  });
  if (auto screen = context_->deps().screen) {
    routes_.onRecord<SessionConfig>(MessageType::sessionConfig,
                                    [this, screen](const SessionConfig& config) {
                                      if (session_)
                                        screen->applyConfig(config, session_->stream().isRemote());
                                    });
    routes_.onSignal(MessageType::requestKeyframe, [screen] { screen->requestKeyframe(); });
  }
  for (const auto& component : context_->deps().components) {
    if (component)
      component->registerRoutes(routes_);
  }
}

void LiveSession::dispatch(MessageType type, ByteView payload) {
  messageHeard();
  // A JSON payload larger than its record could be is dropped unparsed, as undecodable.
  if (auto limit = jsonPayloadLimit(type); limit && payload.size() > *limit)
    return;
  // Types nobody serves (handshake types, host-to-phone types) are ignored on a live session.
  routes_.dispatch(type, payload);
}

void LiveSession::send(MessageType type, ByteView payload) {
  if (session_ && !session_->isClosed())
    session_->send(type, payload);
}

void LiveSession::sendVideoFrame(MessageType type, bool keyframe, ByteView accessUnit) {
  if (!session_ || session_->isClosed())
    return;
  // A unit too long for a frame is not sent, as send() would refuse the payload.
  auto frame = session_->makeFrame(type, videoFramePayloadSize(accessUnit.size()));
  if (frame && writeVideoFrame(frame->payload(), keyframe, accessUnit))
    session_->send(*std::move(frame));
}

}  // namespace tavlio
