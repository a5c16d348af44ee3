/*
 * Plays the host's side of the handshake over one stream, driven by the messages that arrive.
 * start() routes them to handle(), which goes from hello to proof to admission and keeps what it
 * saw for the test to inspect. Each stage needs state left by the one before: hello, transcript
 * and ephemeral_ feed the proof check and the session keys, and admitted_ then turns everything
 * later into session traffic.
 */
#include "fake_host.h"

#include "protocol/json_codec.h"

namespace tavlio::testing {

FakeHost::FakeHost(std::unique_ptr<ByteStream> stream, std::shared_ptr<SerialQueue> queue)
    : connection_(std::make_shared<FramedConnection>(std::move(stream), queue)) {}

void FakeHost::start() {
  connection_->onMessage = [this](MessageType type, Bytes payload) { handle(type, payload); };
  connection_->onClose = [this](std::optional<StreamError>) { closed = true; };
  connection_->start();
}

void FakeHost::refuse() {
  // The close waits for the send's completion so that the refusal goes out first; the captured
  // pointer keeps the connection alive until then.
  auto self = connection_;
  connection_->send(MessageType::handshakeFailed, encodeRecord(HandshakeFailure{refusal}),
                    [self] { self->close(); });
}

void FakeHost::handle(MessageType type, const Bytes& payload) {
  if (admitted_) {
    sessionMessages.push_back(type);
    if (type == MessageType::ping)
      connection_->send(MessageType::pong, {});
    if (type == MessageType::goodbye && closeOnGoodbye)
      connection_->close();
    return;
  }
  if (behaviour == Behaviour::silent)
    return;
  // Only the first readable hello counts. A repeated one matches neither branch and is ignored.
  if (type == MessageType::clientHello && !hello) {
    hello = decodeRecord<ClientHandshake>(payload);
    if (!hello)
      return;
    if (behaviour == Behaviour::refuseAtHello)
      return refuse();
    ephemeral_ = EphemeralKey::generate();
    transcript =
        SecureChannel::transcript(*hello, hostID, identity.publicKey(), ephemeral_->publicKey());
    // The bit is flipped in a copy, so the stored transcript stays right and only the signature is
    // wrong.
    Bytes signed_ = *transcript;
    if (behaviour == Behaviour::forgeSignature)
      signed_[0] ^= 1;
    HostHandshake answer{2,
                         hostID,
                         hostName,
                         identity.publicKey(),
                         ephemeral_->publicKey(),
                         identity.sign(signed_),
                         clientIsPaired};
    connection_->send(MessageType::hostHello, encodeRecord(answer));
    return;
  }
  if (type == MessageType::clientProof && hello && transcript) {
    proofReceived = true;
    auto proof = decodeRecord<ClientProof>(payload);
    proofVerified =
        proof && verifySignature(hello->identityKey, SecureChannel::proofMessage(*transcript),
                                 proof->signature);
    if (!proofVerified) {
      // Replaces whatever reason the test had set.
      refusal = HandshakeFailureReason::badSignature;
      return refuse();
    }
    if (behaviour == Behaviour::refuseAfterProof)
      return refuse();
    if (behaviour == Behaviour::closeAfterProof)
      return connection_->close();
    auto keys = SecureChannel::sessionKeys(*ephemeral_, hello->ephemeralKey, *transcript);
    if (!keys) {
      refusal = HandshakeFailureReason::badSignature;
      return refuse();
    }
    // The ciphers go in before `authorized` is sent, because that message must already travel
    // sealed.
    connection_->installCiphers(FrameCipher(keys->hostToClient), FrameCipher(keys->clientToHost));
    admitted_ = true;
    Authorized authorized{hostID, hostName, resumed, std::nullopt};
    if (behaviour == Behaviour::wrongHostIdInAuthorized)
      authorized.hostID = "00000000-0000-0000-0000-000000000000";
    connection_->send(MessageType::authorized, encodeRecord(authorized));
  }
}

}  // namespace tavlio::testing
