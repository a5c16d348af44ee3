/*
 * Opens the listening port, falling back to one the system picks, and wraps incoming streams as
 * FramedConnections. start() leads to listen(), whose listener reports back to listenerState(),
 * where the port is published and advertised or given up. Streams enter through acceptTransport(),
 * which sets the hooks before reading begins, and leave through connectionClosed(). Only port_ has
 * a lock; the rest of the state relies on running on the server's queue.
 */
#include "server/listener.h"

#include "platform/dns_sd.h"

namespace tavlio {

Listener::Listener(std::shared_ptr<const ServerContext> context,
                   std::shared_ptr<StatusBoard> status)
    : context_(std::move(context)), status_(std::move(status)) {}

std::optional<uint16_t> Listener::listeningPort() const {
  std::lock_guard<std::mutex> guard(portLock_);
  return port_;
}

void Listener::setPort(std::optional<uint16_t> port) {
  std::lock_guard<std::mutex> guard(portLock_);
  port_ = port;
}

// Works once: neither flag is ever cleared, so a stopped listener cannot be started again.
void Listener::start() {
  if (started_ || stopped_)
    return;
  started_ = true;
  listen(context_->deps().port);
}

void Listener::listen(uint16_t port) {
  const HostServerDeps& deps = context_->deps();
  if (!deps.network) {
    status_->set(StatusFailed{"No network listener is available."});
    status_->notifyChange();
    return;
  }
  auto made = deps.network->listen(port, deps.queue);
  if (!made.ok()) {
    // Port 0 asks the system for a free port. If listen(7720) fails here, listen(0) follows, and
    // the real number is read from the listener once it is ready. A failure with 0 ends the
    // recursion in StatusFailed.
    if (port != 0) {
      listen(0);
      return;
    }
    status_->set(StatusFailed{made.error()});
    status_->notifyChange();
    return;
  }
  listener_ = std::move(made.value());
  NetworkListener* which = listener_.get();
  // The callbacks are stored in an object this one owns, so a strong reference would form a cycle.
  // `which` is only compared, never dereferenced.
  std::weak_ptr<Listener> weak = weak_from_this();
  listener_->onConnection = [weak](std::unique_ptr<ByteStream> stream) {
    if (auto l = weak.lock())
      l->acceptTransport(std::move(stream));
  };
  listener_->onState = [weak, which](NetworkListener::State state, std::string message) {
    if (auto l = weak.lock())
      l->listenerState(which, state, std::move(message));
  };
  listener_->start();
}

void Listener::listenerState(NetworkListener* which,
                             NetworkListener::State state,
                             std::string message) {
  if (listener_.get() != which || stopped_)
    return;  // a report from a listener already replaced
  const HostServerDeps& deps = context_->deps();
  switch (state) {
    case NetworkListener::State::ready: {
      uint16_t port = listener_->port();
      setPort(port);
      if (deps.dnsSd)
        deps.dnsSd->advertise(context_->hostName(), kServiceType, port);
      // A remote phone may already be connected before the port is ready; its status must not be
      // overwritten.
      if (!status_->isConnected())
        status_->set(StatusReady{});
      status_->notifyChange();
      return;
    }
    case NetworkListener::State::failed: {
      // The flag lasts for the object's lifetime. A first reported failure moves to a
      // system-chosen port, even if 7720 had been ready for hours; the next one is final.
      if (triedFallbackPort_) {
        if (deps.dnsSd)
          deps.dnsSd->withdraw();  // nothing listens on the advertised port any more
        setPort(std::nullopt);
        status_->set(StatusFailed{message});
        status_->notifyChange();
        return;
      }
      triedFallbackPort_ = true;
      auto old = std::move(listener_);
      old->onConnection = nullptr;
      old->onState = nullptr;
      old->cancel();
      // The old listener may be the caller: release it from a fresh stack.
      deps.queue->async([o = std::shared_ptr<NetworkListener>(std::move(old))] {});
      listen(0);
      return;
    }
    case NetworkListener::State::cancelled:
      return;
  }
}

void Listener::acceptTransport(std::unique_ptr<ByteStream> stream) {
  if (!stream)
    return;
  if (stopped_) {
    stream->close();
    return;
  }
  auto connection = std::make_shared<FramedConnection>(std::move(stream), context_->deps().queue);
  // Handshake records are small: a large frame before keys is refused outright.
  connection->setPreKeyFrameLimit(kPreKeyFrameLimit);
  FramedConnection* id = connection.get();
  if (onAccepted)
    onAccepted(connection);  // may close older connections to make room
  connections_[id] = connection;

  std::weak_ptr<Listener> weak = weak_from_this();
  // The connection stores this callback, so it may hold itself only weakly.
  std::weak_ptr<FramedConnection> weakConnection = connection;
  connection->onMessage = [weak, weakConnection](MessageType type, Bytes payload) {
    auto l = weak.lock();
    auto conn = weakConnection.lock();
    if (l && conn && l->onMessage)
      l->onMessage(conn, type, std::move(payload));
  };
  connection->onClose = [weak, id](std::optional<StreamError>) {
    if (auto l = weak.lock())
      l->connectionClosed(id);
  };
  // Must come last: the hooks and the map entry have to be in place before the first message or
  // close.
  connection->start();
}

// `connection` serves as an identity. The queued closure keeps the object alive while onClosed
// runs, and onClosed runs even when the map holds no such entry.
void Listener::connectionClosed(FramedConnection* connection) {
  if (auto it = connections_.find(connection); it != connections_.end()) {
    // The connection may be the caller of this very callback: drop it from a fresh stack.
    context_->deps().queue->async([c = std::move(it->second)] {});
    connections_.erase(it);
  }
  if (onClosed)
    onClosed(connection);
}

void Listener::stop() {
  if (stopped_)
    return;
  stopped_ = true;
  if (listener_) {
    listener_->onConnection = nullptr;
    listener_->onState = nullptr;
    listener_->cancel();
    listener_.reset();
  }
  if (context_->deps().dnsSd)
    context_->deps().dnsSd->withdraw();
  setPort(std::nullopt);
}

}  // namespace tavlio
