// The three-message handshake, its refusals, the time limit and the pairing request.
#include <atomic>

#include "protocol/json_codec.h"
#include "server/server_core.h"

namespace tavlio {

void ServerCore::handleHandshakeMessage(FramedConnection* connection,
                                        MessageType type,
                                        Bytes payload) {
  auto it = handshakes.find(connection);
  if (it == handshakes.end())
    return;
  Handshake& hs = it->second;
  switch (type) {
    case MessageType::clientHello:
      if (!hs.hello)
        onHello(hs, payload);
      return;
    case MessageType::clientProof:
      onProof(hs, payload);
      return;
    default:
      return;  // nothing else counts before admission
  }
}

void ServerCore::onHello(Handshake& hs, ByteView payload) {
  auto hello = decodeRecord<ClientHandshake>(payload);
  if (!hello)
    return;  // undecodable: ignored, the time limit still runs
  FramedConnection* connection = hs.connection.get();
  if (hello->protocolVersion != 2) {
    refuse(connection, HandshakeFailureReason::versionMismatch);
    return;
  }
  // A key of the wrong size never matches: it would otherwise compare equal to a stored entry
  // holding the same malformed bytes. Such a phone fails at its proof.
  bool isPaired = false;
  if (hello->identityKey.size() == 32) {
    auto stored = devices->find(hello->deviceID);
    isPaired = stored && stored->identityKey == hello->identityKey;
  }
  if (!isPaired) {
    if (connection->stream().isRemote()) {
      refuse(connection, HandshakeFailureReason::pairNearbyFirst);
      return;
    }
    if (!settings.acceptNewDevices()) {
      refuse(connection, HandshakeFailureReason::notAcceptingNewDevices);
      return;
    }
  }
  EphemeralKey ephemeral = EphemeralKey::generate();
  Bytes transcript =
      SecureChannel::transcript(*hello, hostID, identity.publicKey(), ephemeral.publicKey());
  Bytes signature = identity.sign(transcript);
  if (signature.size() != 64) {
    refuse(connection, HandshakeFailureReason::badSignature);
    return;
  }
  HostHandshake reply;
  reply.protocolVersion = 2;
  reply.hostID = hostID;
  reply.hostName = hostName();
  reply.identityKey = identity.publicKey();
  reply.ephemeralKey = ephemeral.publicKey();
  reply.signature = std::move(signature);
  reply.clientIsPaired = isPaired;

  hs.hello = std::move(*hello);
  hs.ephemeral = std::move(ephemeral);
  hs.transcript = std::move(transcript);
  hs.isPaired = isPaired;
  connection->send(MessageType::hostHello, encodeRecord(reply));
}

void ServerCore::onProof(Handshake& hs, ByteView payload) {
  FramedConnection* connection = hs.connection.get();
  if (!hs.hello || !hs.ephemeral || !hs.transcript) {
    refuse(connection, HandshakeFailureReason::badSignature);
    return;
  }
  auto proof = decodeRecord<ClientProof>(payload);
  if (!proof || hs.hello->identityKey.size() != 32 ||
      !verifySignature(hs.hello->identityKey, SecureChannel::proofMessage(*hs.transcript),
                       proof->signature)) {
    refuse(connection, HandshakeFailureReason::badSignature);
    return;
  }
  auto keys = SecureChannel::sessionKeys(*hs.ephemeral, hs.hello->ephemeralKey, *hs.transcript);
  if (!keys.ok()) {
    refuse(connection, HandshakeFailureReason::badSignature);
    return;
  }
  if (hs.isPaired) {
    // The store may have changed since the hello (the device removed, or paired again with
    // another key): admission goes by what is stored now.
    auto stored = devices->find(hs.hello->deviceID);
    if (!stored || stored->identityKey != hs.hello->identityKey) {
      refuse(connection, HandshakeFailureReason::denied);
      return;
    }
    ClientHandshake hello = *hs.hello;
    admit(connection, hello, keys.value());
    return;
  }
  openPairingRequest(hs, keys.value());
}

void ServerCore::openPairingRequest(Handshake& hs, SecureChannel::SessionKeys keys) {
  FramedConnection* connection = hs.connection.get();
  if (pairingConnection) {
    refuse(connection, HandshakeFailureReason::busyPairing);
    return;
  }
  pairingConnection = connection;
  std::weak_ptr<ServerCore> weak = weak_from_this();
  std::weak_ptr<FramedConnection> weakConnection = hs.connection;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto shared = std::make_shared<SecureChannel::SessionKeys>(std::move(keys));
  auto queue = deps.queue;

  PairingRequest request;
  request.id = Uuid::random();
  request.deviceName = hs.hello->deviceName;
  request.code = SecureChannel::pairingCode(*hs.transcript);
  request.respond = [weak, weakConnection, answered, queue, shared](bool approved) {
    if (answered->exchange(true))
      return;  // only the first answer counts
    queue->async([weak, weakConnection, approved, shared] {
      if (auto c = weak.lock())
        c->respond(weakConnection, approved, *shared);
    });
  };
  postPairingRequest(std::move(request));
}

void ServerCore::respond(std::weak_ptr<FramedConnection> weakConnection,
                         bool approved,
                         const SecureChannel::SessionKeys& keys) {
  auto connection = weakConnection.lock();
  // A late answer for a connection that is gone must not clear another phone's open prompt.
  if (connection && pairingConnection == connection.get())
    pairingConnection = nullptr;
  if (!connection)
    return;
  auto it = handshakes.find(connection.get());
  if (it == handshakes.end() || !it->second.hello || !it->second.transcript)
    return;  // timed out, refused or closed meanwhile
  Handshake& hs = it->second;
  if (!approved) {
    refuse(connection.get(), HandshakeFailureReason::denied);
    return;
  }
  ClientHandshake hello = *hs.hello;
  Date now = deps.wallClock->referenceNow();
  devices->upsert(PairedDevice{hello.deviceID, hello.deviceName, hello.identityKey, now, now});
  admit(connection.get(), hello, keys);
  notifyChange();
}

void ServerCore::refuse(FramedConnection* connection, HandshakeFailureReason reason) {
  auto it = handshakes.find(connection);
  if (it == handshakes.end())
    return;
  auto conn = it->second.connection;
  if (it->second.timer)
    it->second.timer->cancel();
  handshakes.erase(it);
  if (pairingConnection == connection) {
    pairingConnection = nullptr;
    postPairingRequest(std::nullopt);  // withdraw the prompt
  }
  std::weak_ptr<FramedConnection> weakConnection = conn;
  conn->send(MessageType::handshakeFailed, encodeRecord(HandshakeFailure{reason}),
             [weakConnection] {
               if (auto c = weakConnection.lock())
                 c->close();
             });
}

void ServerCore::handshakeTimedOut(FramedConnection* connection) {
  if (handshakes.count(connection))
    refuse(connection, HandshakeFailureReason::timedOut);
}

void ServerCore::cleanUpHandshake(FramedConnection* connection) {
  if (auto it = handshakes.find(connection); it != handshakes.end()) {
    if (it->second.timer)
      it->second.timer->cancel();
    handshakes.erase(it);
  }
  if (pairingConnection == connection) {
    pairingConnection = nullptr;
    postPairingRequest(std::nullopt);
  }
}

void ServerCore::makeRoomForConnection() {
  if (handshakes.size() < kMaxUnadmitted)
    return;
  // Close the one that has come least far, oldest first: no hello yet, then an unknown phone's
  // hello, then a paired phone's. A prompt in progress is kept. Otherwise a stream of stalled
  // connections would close a paired phone in the middle of its handshake.
  auto progress = [](const Handshake& hs) { return !hs.hello ? 0 : hs.isPaired ? 2 : 1; };
  Handshake* oldest = nullptr;
  for (auto& [id, hs] : handshakes) {
    if (id == pairingConnection)
      continue;
    if (!oldest || progress(hs) < progress(*oldest) ||
        (progress(hs) == progress(*oldest) && hs.acceptedOrder < oldest->acceptedOrder))
      oldest = &hs;
  }
  if (!oldest)
    return;
  auto victim = oldest->connection;
  victim->close();
  cleanUpHandshake(victim.get());  // in case the close is reported later
}

}  // namespace tavlio
