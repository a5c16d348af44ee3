/*
 * Carries signals between one phone's WebSocket and its room's host over the bus, labelling what
 * the phone sends with the peer id made here. Traffic from the host returns on that peer's own
 * channel through fromHost(). Bus callbacks hold weak pointers and test closed_, and closed()
 * reverses what opened() counted and subscribed.
 */
#include "rendezvous/phone_socket.h"

#include <nlohmann/json.hpp>

#include "rendezvous/published_phones.h"
#include "rendezvous/signal_text.h"

namespace tavlio::rendezvous {
namespace {

SignalText signal(const std::string& type, std::optional<std::string> peer) {
  SignalText s;
  s.type = type;
  s.peer = std::move(peer);
  return s;
}

}  // namespace

// TokenBucket works per second, so the relay limit is divided by 60: 120 a minute becomes 2 a
// second.
PhoneSocket::PhoneSocket(ServiceContext& context, std::string room, std::string phoneKey)
    : ctx_(context),
      room_(std::move(room)),
      phoneKey_(std::move(phoneKey)),
      messages_(context.config.limits.messagesPerSecond, context.config.limits.messageBurst),
      relays_(context.config.limits.relayRequestsPerMinute / 60,
              context.config.limits.relayRequestBurst) {}

PhoneSocket::~PhoneSocket() = default;

void PhoneSocket::opened(std::shared_ptr<WebSocketPeer> peer) {
  peer_ = std::move(peer);
  ++ctx_.phoneSockets;
  ++ctx_.phonesInRoom[room_];
  std::weak_ptr<PhoneSocket> weak = weak_from_this();
  answers_ = ctx_.bus.subscribe(
      names::peerChannel(peerId_),
      [weak](const std::string& message) {
        if (auto self = weak.lock(); self && !self->closed_)
          self->fromHost(message);
      },
      [weak] {
        // Sent once the peer channel is subscribed, so the answer to an offer made after it finds
        // a listener.
        if (auto self = weak.lock(); self && !self->closed_)
          self->peer_->sendText(signal("joined", self->peerId_).encode());
      });
  revocations_ = ctx_.bus.subscribe(names::phonesChanged(room_), [weak](const std::string& list) {
    auto self = weak.lock();
    if (!self || self->closed_)
      return;
    // A list that can't be read closes the socket too. An open pairing window keeps an unlisted
    // phone connected.
    auto phones = PublishedPhones::fromStored(list);
    if (phones && phones->allows(self->phoneKey_, self->ctx_.unixNow()))
      return;
    self->ctx_.log.event("phone_revoked", {{"room", shortRoom(self->room_)}});
    self->peer_->close();
  });
  ctx_.log.event("phone_joined", {{"room", shortRoom(room_)}, {"peer", peerId_}});
}

void PhoneSocket::fromHost(const std::string& message) {
  auto newline = message.find('\n');
  // The host side sends its room, a newline, then the signal. A signal from another room that
  // names this peer fails the comparison and is dropped.
  if (newline == std::string::npos || message.compare(0, newline, room_) != 0)
    return;
  peer_->sendText(message.substr(newline + 1));
}

void PhoneSocket::text(std::string message) {
  if (closed_)
    return;
  // Taken before the ping check, so pings use up the budget as well.
  if (!messages_.take(ctx_.queue.now())) {
    ctx_.log.event("phone_over_budget", {{"room", shortRoom(room_)}, {"peer", peerId_}});
    peer_->close();
    return;
  }
  if (message == "ping") {
    peer_->sendText("pong");
    return;
  }
  auto signal = SignalText::parse(message);
  if (!signal)
    return;
  SignalText out;
  out.type = signal->type;
  // Any peer the phone wrote is ignored in favour of the socket's own id.
  out.peer = peerId_;
  if (signal->type == "offer" && signal->sdp) {
    out.sdp = signal->sdp;
  } else if (signal->type == "candidate" && signal->candidate) {
    out.candidate = signal->candidate;
    out.sdpMid = signal->sdpMid;
    out.sdpMLineIndex = signal->sdpMLineIndex;
  } else if (signal->type == "relay") {
    openRelay();
    return;
  } else {
    return;
  }
  ctx_.bus.publish(names::hostChannel(room_), out.encode());
}

void PhoneSocket::openRelay() {
  // Unlike the message budget, going over this one leaves the socket open.
  if (!relays_.take(ctx_.queue.now())) {
    peer_->sendText(
        nlohmann::json{{"type", "error"}, {"reason", "too many relay requests"}}.dump());
    return;
  }
  std::string session = randomId();
  // The record goes to the bus before either side is told the session id, so a quick arrival can
  // find it.
  ctx_.bus.set(names::relaySession(session), room_ + " " + phoneKey_, kSessionSeconds);
  SignalText toHost = signal("relay", peerId_);
  toHost.session = session;
  ctx_.bus.publish(names::hostChannel(room_), toHost.encode());
  SignalText toPhone = signal("relay", std::nullopt);
  toPhone.session = session;
  peer_->sendText(toPhone.encode());
  ctx_.log.event(
      "relay_opened",
      {{"room", shortRoom(room_)}, {"peer", peerId_}, {"session", session.substr(0, 8)}});
}

void PhoneSocket::closed() {
  if (closed_)
    return;
  closed_ = true;
  --ctx_.phoneSockets;
  decrement(ctx_.phonesInRoom, room_);
  ctx_.bus.unsubscribe(answers_);
  ctx_.bus.unsubscribe(revocations_);
  ctx_.log.event("phone_left", {{"room", shortRoom(room_)}, {"peer", peerId_}});
  peer_.reset();
}

}  // namespace tavlio::rendezvous
