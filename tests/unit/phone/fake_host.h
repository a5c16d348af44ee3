// A small host made of the protocol pieces, for driving PhoneClient on virtual time: it answers
// clientHello with a signed hostHello, checks the proof, installs its ciphers the host way round
// and sends a sealed `authorized`, or misbehaves as the test asks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/framed_connection.h"
#include "protocol/records.h"
#include "protocol/secure_channel.h"

namespace tavlio::testing {

class FakeHost {
 public:
  enum class Behaviour {
    admit,             // hostHello, then authorized after a good proof
    refuseAtHello,     // handshakeFailed(refusal) instead of hostHello
    refuseAfterProof,  // handshakeFailed(refusal) after the proof (as a denied pairing)
    forgeSignature,    // hostHello signed over the wrong bytes
    wrongHostIdInAuthorized,
    closeAfterProof,  // closes the connection instead of answering the proof
    silent,           // never answers
  };

  FakeHost(std::unique_ptr<ByteStream> stream, std::shared_ptr<SerialQueue> queue);

  Behaviour behaviour = Behaviour::admit;
  HandshakeFailureReason refusal = HandshakeFailureReason::denied;
  bool clientIsPaired = true;
  bool resumed = false;
  bool closeOnGoodbye = true;
  std::string hostID = "5B0C2A4E-8F3D-4C61-9A7E-2D1F0B3C4E5A";
  std::string hostName = "Test Host";
  SigningKey identity = SigningKey::generate();

  void start();

  // What the host saw.
  std::optional<ClientHandshake> hello;
  bool proofReceived = false;
  bool proofVerified = false;
  std::optional<Bytes> transcript;
  std::vector<MessageType> sessionMessages;  // after admission, opened from sealed frames
  bool closed = false;

  FramedConnection& connection() { return *connection_; }

 private:
  void handle(MessageType type, const Bytes& payload);
  void refuse();

  std::shared_ptr<FramedConnection> connection_;
  std::optional<EphemeralKey> ephemeral_;
  bool admitted_ = false;
};

}  // namespace tavlio::testing
