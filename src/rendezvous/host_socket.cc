/*
 * Links one host's WebSocket to the bus, which carries signals to and from phones. opened() sets
 * up two subscriptions and a timer whose callbacks hold only a weak pointer and test closed_, so
 * late ones do nothing. closed() undoes that work once, however often it is called.
 */
#include "rendezvous/host_socket.h"

#include "rendezvous/signal_text.h"

namespace tavlio::rendezvous {

HostSocket::HostSocket(ServiceContext& context, std::string room)
    : ctx_(context), room_(std::move(room)) {}

HostSocket::~HostSocket() = default;

void HostSocket::opened(std::shared_ptr<WebSocketPeer> peer) {
  peer_ = std::move(peer);
  ++ctx_.hostSockets;
  std::weak_ptr<HostSocket> weak = weak_from_this();
  control_ = ctx_.bus.subscribe(
      names::hostControl(room_),
      [weak](const std::string& connection) {
        auto self = weak.lock();
        if (!self || self->closed_ || connection == self->connection_)
          return;
        self->superseded_ = true;
        self->ctx_.log.event("host_replaced", {{"room", shortRoom(self->room_)}});
        self->peer_->close();
      },
      [weak] {
        // Announces this connection once the control channel is live. Another open socket of the
        // room sees an id that isn't its own and closes; this one ignores its own announcement.
        if (auto self = weak.lock(); self && !self->closed_)
          self->ctx_.bus.publish(names::hostControl(self->room_), self->connection_);
      });
  signals_ = ctx_.bus.subscribe(
      names::hostChannel(room_),
      [weak](const std::string& signal) {
        if (auto self = weak.lock(); self && !self->closed_)
          self->peer_->sendText(signal);
      },
      [weak] {
        if (auto self = weak.lock(); self && !self->closed_)
          self->markOnline();
      });
  refresh_ = std::make_unique<RepeatingTimer>(ctx_.queue, 20, 20, [weak] {
    if (auto self = weak.lock(); self && !self->closed_)
      self->markOnline();
  });
  ctx_.log.event("host_online", {{"room", shortRoom(room_)}});
}

void HostSocket::markOnline() {
  // Each call restarts the 60 seconds, so if refreshes stop the mark lapses by itself.
  ctx_.bus.set(names::online(room_), connection_, kOnlineSeconds);
}

void HostSocket::text(std::string message) {
  if (closed_)
    return;
  if (message == "ping") {
    peer_->sendText("pong");
    return;
  }
  auto signal = SignalText::parse(message);
  // The peer chooses the channel to publish on, so it must be present and 1 to 64 bytes long.
  if (!signal || !signal->peer || signal->peer->empty() || signal->peer->size() > 64)
    return;
  SignalText out;
  out.type = signal->type;
  out.peer = signal->peer;
  if (signal->type == "answer" && signal->sdp) {
    out.sdp = signal->sdp;
  } else if (signal->type == "candidate" && signal->candidate) {
    out.candidate = signal->candidate;
    out.sdpMid = signal->sdpMid;
    out.sdpMLineIndex = signal->sdpMLineIndex;
  } else {
    return;
  }
  // The phone's socket checks the room before passing it on.
  ctx_.bus.publish(names::peerChannel(*signal->peer), room_ + "\n" + out.encode());
}

void HostSocket::closed() {
  if (closed_)
    return;
  closed_ = true;
  --ctx_.hostSockets;
  refresh_.reset();
  ctx_.bus.unsubscribe(signals_);
  ctx_.bus.unsubscribe(control_);
  // A superseded socket leaves the mark alone: it now belongs to the newer one, and removing it
  // would show the room offline.
  if (!superseded_)
    ctx_.bus.remove(names::online(room_));
  ctx_.log.event("host_offline", {{"room", shortRoom(room_)}, {"replaced", superseded_}});
  peer_.reset();
}

}  // namespace tavlio::rendezvous
