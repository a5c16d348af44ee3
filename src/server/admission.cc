// The three-message handshake, its refusals, the time limit and the pairing request.
#include "server/admission.h"

#include <atomic>
#include <vector>

#include "protocol/json_codec.h"

namespace tavlio {

Admission::Admission(std::shared_ptr<const ServerContext> context,
                     std::shared_ptr<StatusBoard> status)
    : context_(std::move(context)), status_(std::move(status)) {}

void Admission::begin(const std::shared_ptr<FramedConnection>& connection) {
  makeRoomForConnection();
  FramedConnection* id = connection.get();
  Handshake& hs = handshakes_[id];
  hs.connection = connection;
  hs.acceptedOrder = ++acceptCount_;
  std::weak_ptr<Admission> weak = weak_from_this();
  hs.timer = context_->queue().after(kHandshakeTimeout, [weak, id] {
    if (auto a = weak.lock())
      a->handshakeTimedOut(id);
  });
}

void Admission::handleMessage(FramedConnection* connection, MessageType type, ByteView payload) {
  auto it = handshakes_.find(connection);
  if (it == handshakes_.end())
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

void Admission::onHello(Handshake& hs, ByteView payload) {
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
    auto stored = context_->devices().find(hello->deviceID);
    isPaired = stored && stored->identityKey == hello->identityKey;
  }
  if (!isPaired) {
    if (connection->stream().isRemote()) {
      refuse(connection, HandshakeFailureReason::pairNearbyFirst);
      return;
    }
    if (!context_->settings().acceptNewDevices()) {
      refuse(connection, HandshakeFailureReason::notAcceptingNewDevices);
      return;
    }
  }
  EphemeralKey ephemeral = EphemeralKey::generate();
  Bytes transcript = SecureChannel::transcript(
      *hello, context_->hostID(), context_->identity().publicKey(), ephemeral.publicKey());
  Bytes signature = context_->identity().sign(transcript);
  if (signature.size() != 64) {
    refuse(connection, HandshakeFailureReason::badSignature);
    return;
  }
  HostHandshake reply;
  reply.protocolVersion = 2;
  reply.hostID = context_->hostID();
  reply.hostName = context_->hostName();
  reply.identityKey = context_->identity().publicKey();
  reply.ephemeralKey = ephemeral.publicKey();
  reply.signature = std::move(signature);
  reply.clientIsPaired = isPaired;

  hs.hello = std::move(*hello);
  hs.ephemeral = std::move(ephemeral);
  hs.transcript = std::move(transcript);
  hs.isPaired = isPaired;
  connection->send(MessageType::hostHello, encodeRecord(reply));
}

void Admission::onProof(Handshake& hs, ByteView payload) {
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
    auto stored = context_->devices().find(hs.hello->deviceID);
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

void Admission::openPairingRequest(Handshake& hs, SecureChannel::SessionKeys keys) {
  FramedConnection* connection = hs.connection.get();
  if (pairingConnection_) {
    refuse(connection, HandshakeFailureReason::busyPairing);
    return;
  }
  pairingConnection_ = connection;
  std::weak_ptr<Admission> weak = weak_from_this();
  std::weak_ptr<FramedConnection> weakConnection = hs.connection;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto shared = std::make_shared<SecureChannel::SessionKeys>(std::move(keys));
  auto queue = context_->deps().queue;

  PairingRequest request;
  request.id = Uuid::random();
  request.deviceName = hs.hello->deviceName;
  request.code = SecureChannel::pairingCode(*hs.transcript);
  request.respond = [weak, weakConnection, answered, queue, shared](bool approved) {
    if (answered->exchange(true))
      return;  // only the first answer counts
    queue->async([weak, weakConnection, approved, shared] {
      if (auto a = weak.lock())
        a->respond(weakConnection, approved, *shared);
    });
  };
  status_->postPairingRequest(std::move(request));
}

void Admission::respond(std::weak_ptr<FramedConnection> weakConnection,
                        bool approved,
                        const SecureChannel::SessionKeys& keys) {
  auto connection = weakConnection.lock();
  // A late answer for a connection that is gone must not clear another phone's open prompt.
  if (connection && pairingConnection_ == connection.get())
    pairingConnection_ = nullptr;
  if (!connection)
    return;
  auto it = handshakes_.find(connection.get());
  if (it == handshakes_.end() || !it->second.hello || !it->second.transcript)
    return;  // timed out, refused or closed meanwhile
  Handshake& hs = it->second;
  if (!approved) {
    refuse(connection.get(), HandshakeFailureReason::denied);
    return;
  }
  ClientHandshake hello = *hs.hello;
  Date now = context_->deps().wallClock->referenceNow();
  context_->devices().upsert(
      PairedDevice{hello.deviceID, hello.deviceName, hello.identityKey, now, now});
  admit(connection.get(), hello, keys);
  status_->notifyChange();
}

void Admission::refuse(FramedConnection* connection, HandshakeFailureReason reason) {
  auto it = handshakes_.find(connection);
  if (it == handshakes_.end())
    return;
  auto conn = it->second.connection;
  if (it->second.timer)
    it->second.timer->cancel();
  handshakes_.erase(it);
  if (pairingConnection_ == connection) {
    pairingConnection_ = nullptr;
    status_->postPairingRequest(std::nullopt);  // withdraw the prompt
  }
  std::weak_ptr<FramedConnection> weakConnection = conn;
  conn->send(MessageType::handshakeFailed, encodeRecord(HandshakeFailure{reason}),
             [weakConnection] {
               if (auto c = weakConnection.lock())
                 c->close();
             });
}

void Admission::handshakeTimedOut(FramedConnection* connection) {
  if (handshakes_.count(connection))
    refuse(connection, HandshakeFailureReason::timedOut);
}

void Admission::connectionClosed(FramedConnection* connection) {
  if (auto it = handshakes_.find(connection); it != handshakes_.end()) {
    if (it->second.timer)
      it->second.timer->cancel();
    handshakes_.erase(it);
  }
  if (pairingConnection_ == connection) {
    pairingConnection_ = nullptr;
    status_->postPairingRequest(std::nullopt);
  }
}

void Admission::makeRoomForConnection() {
  if (handshakes_.size() < kMaxUnadmitted)
    return;
  // Close the one that has come least far, oldest first: no hello yet, then an unknown phone's
  // hello, then a paired phone's. A prompt in progress is kept. Otherwise a stream of stalled
  // connections would close a paired phone in the middle of its handshake.
  auto progress = [](const Handshake& hs) { return !hs.hello ? 0 : hs.isPaired ? 2 : 1; };
  Handshake* oldest = nullptr;
  for (auto& [id, hs] : handshakes_) {
    if (id == pairingConnection_)
      continue;
    if (!oldest || progress(hs) < progress(*oldest) ||
        (progress(hs) == progress(*oldest) && hs.acceptedOrder < oldest->acceptedOrder))
      oldest = &hs;
  }
  if (!oldest)
    return;
  auto victim = oldest->connection;
  victim->close();
  connectionClosed(victim.get());  // in case the close is reported later
}

void Admission::admit(FramedConnection* connection,
                      const ClientHandshake& hello,
                      const SecureChannel::SessionKeys& keys) {
  auto it = handshakes_.find(connection);
  if (it == handshakes_.end())
    return;
  std::shared_ptr<FramedConnection> conn = it->second.connection;
  if (it->second.timer)
    it->second.timer->cancel();
  handshakes_.erase(it);
  if (onAdmitted)
    onAdmitted(conn, hello, keys);
}

void Admission::removeDevice(const std::string& id) {
  // Handshakes of the removed device end here: a proof arriving later must not admit it, and a
  // prompt for it is withdrawn.
  std::vector<FramedConnection*> ofDevice;
  for (auto& [connection, hs] : handshakes_) {
    if (hs.hello && hs.hello->deviceID == id)
      ofDevice.push_back(connection);
  }
  for (FramedConnection* connection : ofDevice)
    refuse(connection, HandshakeFailureReason::denied);
}

void Admission::stop() {
  // Connections still in their handshake end with the server.
  std::vector<std::shared_ptr<FramedConnection>> pending;
  for (auto& [id, hs] : handshakes_)
    pending.push_back(hs.connection);
  for (auto& c : pending)
    c->close();
}

}  // namespace tavlio
