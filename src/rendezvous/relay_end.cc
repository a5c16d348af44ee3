/*
 * Passes one client's messages over the bus to the opposite side of its session and brings that
 * side's messages back. opened() has to come first, since it sets the peer, the subscription and
 * the timer that the rest rely on. Until becomeReady() has run, client data and incoming data are
 * both dropped. From then on binary() adds to forwarded_, acknowledgements raise otherAcked_, and
 * updateReading() turns the gap between them into reading or pausing.
 */
#include "rendezvous/relay_end.h"

#include <charconv>

namespace tavlio::rendezvous {

RelayEnd::RelayEnd(ServiceContext& context, std::string room, std::string session, std::string side)
    : ctx_(context), room_(std::move(room)), session_(std::move(session)), side_(std::move(side)) {}

RelayEnd::~RelayEnd() {
  if (pairingTimer_)
    pairingTimer_->cancel();
}

std::optional<int64_t> RelayEnd::parseAck(const std::string& text) {
  // A count has at most 19 digits, as the largest int64_t does; a 19-digit one that is still too
  // big is caught by from_chars below. For "ack:1500" the result is 1500.
  if (text.size() <= 4 || text.size() > 4 + 19 || text.compare(0, 4, "ack:") != 0)
    return std::nullopt;
  int64_t n = 0;
  const char* begin = text.data() + 4;
  const char* end = text.data() + text.size();
  // from_chars would take a minus sign, so "ack:-5" is refused here.
  if (*begin < '0' || *begin > '9')
    return std::nullopt;
  auto [stop, ec] = std::from_chars(begin, end, n);
  if (ec != std::errc() || stop != end)
    return std::nullopt;
  return n;
}

std::string RelayEnd::otherChannel() const {
  return names::relayChannel(session_, side_ == "mac" ? "phone" : "mac");
}

void RelayEnd::opened(std::shared_ptr<WebSocketPeer> peer) {
  peer_ = std::move(peer);
  ++ctx_.relayEnds;
  ++ctx_.relaysInRoom[room_ + "/" + side_];
  std::weak_ptr<RelayEnd> weak = weak_from_this();
  subscription_ = ctx_.bus.subscribe(
      names::relayChannel(session_, side_),
      [weak](const std::string& message) {
        if (auto self = weak.lock(); self && !self->closed_)
          self->fromOtherSide(message);
      },
      [weak] {
        // Sent once our own subscription stands, so that the "A" answering it finds us listening;
        // whichever side subscribes second reaches the first.
        if (auto self = weak.lock(); self && !self->closed_)
          self->ctx_.bus.publish(self->otherChannel(), "H");
      });
  pairingTimer_ = ctx_.queue.after(ctx_.config.limits.relayPairingSeconds, [weak] {
    auto self = weak.lock();
    if (!self || self->closed_ || self->ready_)
      return;
    self->ctx_.log.event("relay_unpaired", {{"room", shortRoom(self->room_)},
                                            {"session", self->session_.substr(0, 8)},
                                            {"side", self->side_}});
    self->peer_->close();
  });
}

void RelayEnd::fromOtherSide(const std::string& message) {
  if (message.empty())
    return;
  switch (message[0]) {
    case 'H':
      ctx_.bus.publish(otherChannel(), "A");
      [[fallthrough]];
    case 'A':
      otherHere_ = true;
      becomeReady();
      break;
    case 'D':
      if (ready_)
        peer_->sendBinary(message.substr(1));
      break;
    case 'T':
      if (ready_) {
        std::string ack = message.substr(1);
        // A repeated or smaller count changes nothing here but is still handed to the client.
        if (auto n = parseAck(ack); n && *n > otherAcked_) {
          otherAcked_ = *n;
          updateReading();
        }
        peer_->sendText(std::move(ack));
      }
      break;
    case 'C':
      peer_->close();
      break;
    default:
      break;
  }
}

void RelayEnd::becomeReady() {
  if (ready_ || !otherHere_)
    return;
  ready_ = true;
  if (pairingTimer_)
    pairingTimer_->cancel();
  peer_->sendText("ready");
  if (side_ == "mac")
    ctx_.log.event("relay_ready", {{"room", shortRoom(room_)}, {"session", session_.substr(0, 8)}});
}

void RelayEnd::updateReading() {
  // With a window of 1000, 1500 forwarded and 400 acknowledged leave 1100 outstanding and reading
  // stops; an acknowledgement of 500 brings it to 1000 and reading resumes.
  bool reading = forwarded_ - otherAcked_ <= int64_t(ctx_.config.limits.relayWindow);
  if (reading == reading_)
    return;
  reading_ = reading;
  peer_->setReading(reading);
}

void RelayEnd::text(std::string message) {
  if (closed_ || !ready_ || message == "ping")
    return;
  if (parseAck(message))
    ctx_.bus.publish(otherChannel(), "T" + message);
}

void RelayEnd::binary(std::string message) {
  if (closed_ || !ready_ || message.empty())
    return;
  forwarded_ += int64_t(message.size());
  ctx_.bus.publish(otherChannel(), "D" + message);
  updateReading();
}

void RelayEnd::closed() {
  if (closed_)
    return;
  // Set before anything else so that the bus and timer callbacks, which check it, leave peer_
  // alone after it is reset below.
  closed_ = true;
  --ctx_.relayEnds;
  decrement(ctx_.relaysInRoom, room_ + "/" + side_);
  if (pairingTimer_)
    pairingTimer_->cancel();
  ctx_.bus.publish(otherChannel(), "C");
  ctx_.bus.unsubscribe(subscription_);
  ctx_.log.event("relay_closed", {{"room", shortRoom(room_)},
                                  {"session", session_.substr(0, 8)},
                                  {"side", side_},
                                  {"bytes", forwarded_}});
  peer_.reset();
}

}  // namespace tavlio::rendezvous
