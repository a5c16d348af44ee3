// The listener with its port fallback, the DNS-SD advertisement, and the accept step that turns
// every transport into a FramedConnection waiting for its handshake.
#include "platform/dns_sd.h"
#include "platform/host_platform.h"
#include "platform/keychain.h"
#include "server/host_identity.h"
#include "server/server_core.h"

namespace tavlio {
namespace {

SigningKey loadSigningKey(const std::shared_ptr<Keychain>& keychain) {
  if (keychain)
    return loadHostIdentity(*keychain);
  return SigningKey::generate();  // no keychain: an identity for this run only
}

}  // namespace

ServerCore::ServerCore(HostServerDeps d)
    : deps(std::move(d)),
      identity(loadSigningKey(deps.keychain)),
      hostID(loadHostID(*deps.defaults)),
      devices(std::make_shared<PairedDeviceStore>(deps.defaults)),
      settings(deps.defaults) {
  lastHeard = deps.queue->now();
  registerSessionRoutes();
}

std::string ServerCore::hostName() const {
  std::string name = deps.platform ? deps.platform->hostName() : std::string();
  return name.empty() ? "Mac" : name;
}

void ServerCore::setStatus(HostStatus s) {
  status = s;
  std::lock_guard<std::mutex> guard(snapshotLock);
  statusSnapshot = std::move(s);
}

void ServerCore::notifyChange() {
  std::weak_ptr<HostServer> weakOwner = owner;
  deps.mainQueue->async([weakOwner] {
    if (auto server = weakOwner.lock(); server && server->onChange)
      server->onChange();
  });
}

void ServerCore::postPairingRequest(std::optional<PairingRequest> request) {
  std::weak_ptr<HostServer> weakOwner = owner;
  deps.mainQueue->async([weakOwner, request = std::move(request)] {
    if (auto server = weakOwner.lock(); server && server->onPairingRequest)
      server->onPairingRequest(request);
  });
}

void ServerCore::releaseLater(std::shared_ptr<FramedConnection> connection) {
  // The connection may be the caller of this very callback: drop it from a fresh stack.
  deps.queue->async([c = std::move(connection)] {});
}

void ServerCore::start() {
  if (started || stopped)
    return;
  started = true;
  listen(deps.port);
}

void ServerCore::listen(uint16_t port) {
  if (!deps.network) {
    setStatus(StatusFailed{"No network listener is available."});
    notifyChange();
    return;
  }
  auto made = deps.network->listen(port, deps.queue);
  if (!made.ok()) {
    if (port != 0) {
      listen(0);
      return;
    }
    setStatus(StatusFailed{made.error()});
    notifyChange();
    return;
  }
  listener = std::move(made.value());
  NetworkListener* which = listener.get();
  std::weak_ptr<ServerCore> weak = weak_from_this();
  listener->onConnection = [weak](std::unique_ptr<ByteStream> stream) {
    if (auto c = weak.lock())
      c->acceptTransport(std::move(stream));
  };
  listener->onState = [weak, which](NetworkListener::State state, std::string message) {
    if (auto c = weak.lock())
      c->listenerState(which, state, std::move(message));
  };
  listener->start();
}

void ServerCore::listenerState(NetworkListener* which,
                               NetworkListener::State state,
                               std::string message) {
  if (listener.get() != which || stopped)
    return;  // a report from a listener already replaced
  switch (state) {
    case NetworkListener::State::ready: {
      uint16_t port = listener->port();
      {
        std::lock_guard<std::mutex> guard(snapshotLock);
        portSnapshot = port;
      }
      if (deps.dnsSd)
        deps.dnsSd->advertise(hostName(), kServiceType, port);
      if (!std::holds_alternative<StatusConnected>(status))
        setStatus(StatusReady{});
      notifyChange();
      return;
    }
    case NetworkListener::State::failed: {
      if (triedFallbackPort) {
        if (deps.dnsSd)
          deps.dnsSd->withdraw();  // nothing listens on the advertised port any more
        {
          std::lock_guard<std::mutex> guard(snapshotLock);
          portSnapshot.reset();
        }
        setStatus(StatusFailed{message});
        notifyChange();
        return;
      }
      triedFallbackPort = true;
      auto old = std::move(listener);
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

void ServerCore::acceptTransport(std::unique_ptr<ByteStream> stream) {
  if (!stream)
    return;
  if (stopped) {
    stream->close();
    return;
  }
  makeRoomForConnection();
  auto connection = std::make_shared<FramedConnection>(std::move(stream), deps.queue);
  // Handshake records are small: a large frame before keys is refused outright.
  connection->setPreKeyFrameLimit(kPreKeyFrameLimit);
  FramedConnection* id = connection.get();
  connections[id] = connection;
  Handshake& hs = handshakes[id];
  hs.connection = connection;
  hs.acceptedOrder = ++acceptCount;

  std::weak_ptr<ServerCore> weak = weak_from_this();
  std::weak_ptr<FramedConnection> weakConnection = connection;
  connection->onMessage = [weak, weakConnection](MessageType type, Bytes payload) {
    auto c = weak.lock();
    auto conn = weakConnection.lock();
    if (!c || !conn)
      return;
    if (c->session == conn)
      c->dispatch(type, std::move(payload));
    else
      c->handleHandshakeMessage(conn.get(), type, std::move(payload));
  };
  connection->onClose = [weak, id](std::optional<StreamError>) {
    if (auto c = weak.lock())
      c->connectionClosed(id);
  };
  hs.timer = deps.queue->after(kHandshakeTimeout, [weak, id] {
    if (auto c = weak.lock())
      c->handshakeTimedOut(id);
  });
  connection->start();
}

void ServerCore::stop() {
  if (stopped)
    return;
  stopped = true;
  if (listener) {
    listener->onConnection = nullptr;
    listener->onState = nullptr;
    listener->cancel();
    listener.reset();
  }
  if (deps.dnsSd)
    deps.dnsSd->withdraw();
  {
    std::lock_guard<std::mutex> guard(snapshotLock);
    portSnapshot.reset();
  }
  // Connections still in their handshake end with the server.
  std::vector<std::shared_ptr<FramedConnection>> pending;
  for (auto& [id, hs] : handshakes)
    pending.push_back(hs.connection);
  for (auto& c : pending)
    c->close();
  if (session) {
    endingByRequest = true;
    auto live = session;
    live->close();  // the closed-connection handling runs the teardown
  }
  teardown();
}

}  // namespace tavlio
