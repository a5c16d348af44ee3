/*
 * Plays the phone's half of the handshake over a FramedConnection. start sends the hello; the
 * hostHello that answers it yields the transcript, which is used to check the host's signature,
 * sign the proof and derive the session keys. Authorized and the messages without a case of their
 * own are kept in received_ for tests to inspect. The options alter single steps, so a test can
 * send a wrong key, a wrong proof or none.
 */
#include "test_phone.h"

namespace tavlio {

TestPhone::TestPhone(std::unique_ptr<ByteStream> stream,
                     std::shared_ptr<SerialQueue> queue,
                     TestPhoneOptions options,
                     std::optional<SigningKey> identity)
    : queue_(queue),
      options_(std::move(options)),
      identity_(identity ? *identity : SigningKey::generate()),
      ephemeral_(EphemeralKey::generate()),
      connection_(std::make_shared<FramedConnection>(std::move(stream), queue)) {}

void TestPhone::start(bool hello) {
  // The handlers are set before the connection starts, so no message can arrive without one. They
  // capture a bare this, so the phone must outlive their calls.
  connection_->onMessage = [this](MessageType type, Bytes payload) {
    onMessage(type, std::move(payload));
  };
  connection_->onClose = [this](std::optional<StreamError>) {
    closed_ = true;
    if (onEvent)
      onEvent();
  };
  connection_->start();
  if (hello)
    sendHello();
}

void TestPhone::sendHello() {
  ClientHandshake hello;
  hello.protocolVersion = options_.protocolVersion;
  hello.deviceID = options_.deviceID;
  hello.deviceName = options_.deviceName;
  // An override changes only what is announced: the proof is still signed with identity_ and the
  // session keys still come from ephemeral_.
  hello.identityKey = options_.identityKeyOverride.value_or(identity_.publicKey());
  hello.ephemeralKey = options_.ephemeralKeyOverride.value_or(ephemeral_.publicKey());
  connection_->send(MessageType::clientHello, encodeRecord(hello));
}

void TestPhone::sendProof() {
  // Before a hostHello there is no transcript, so a proof sent early signs the placeholder "none"
  // and no keys follow.
  Bytes message = transcript_ ? SecureChannel::proofMessage(*transcript_) : toBytes("none");
  if (options_.corruptProof)
    message.push_back(0);
  connection_->send(MessageType::clientProof, encodeRecord(ClientProof{identity_.sign(message)}));
  if (!transcript_ || !hostHello_ || !options_.installKeysAfterProof)
    return;
  // The ciphers go in after the proof has been sent, so the proof itself travels unsealed.
  auto keys = SecureChannel::sessionKeys(ephemeral_, hostHello_->ephemeralKey, *transcript_);
  if (keys.ok())
    connection_->installCiphers(FrameCipher(keys->clientToHost), FrameCipher(keys->hostToClient));
}

void TestPhone::send(MessageType type, ByteView payload) {
  connection_->send(type, payload);
}

std::string TestPhone::pairingCode() const {
  return transcript_ ? SecureChannel::pairingCode(*transcript_) : std::string();
}

int TestPhone::count(MessageType type) const {
  int n = 0;
  for (const auto& [t, p] : received_)
    n += t == type;
  return n;
}

// Notices that fail to decode are left out, so this can hold fewer entries than
// count(MessageType::notice) reports.
std::vector<Notice> TestPhone::notices() const {
  std::vector<Notice> out;
  for (const auto& [t, p] : received_) {
    if (t == MessageType::notice) {
      if (auto n = decodeRecord<Notice>(p))
        out.push_back(*n);
    }
  }
  return out;
}

// State is updated before onEvent runs, so the callback sees the message's effect.
void TestPhone::onMessage(MessageType type, Bytes payload) {
  handleMessage(type, std::move(payload));
  if (onEvent)
    onEvent();
}

void TestPhone::handleMessage(MessageType type, Bytes payload) {
  switch (type) {
    case MessageType::hostHello: {
      auto hello = decodeRecord<HostHandshake>(payload);
      if (!hello)
        return;
      // Must match sendHello field for field, overrides included: the transcript covers the hello
      // as it was sent, and a difference would make the proof sign another transcript.
      ClientHandshake mine;
      mine.protocolVersion = options_.protocolVersion;
      mine.deviceID = options_.deviceID;
      mine.deviceName = options_.deviceName;
      mine.identityKey = options_.identityKeyOverride.value_or(identity_.publicKey());
      mine.ephemeralKey = options_.ephemeralKeyOverride.value_or(ephemeral_.publicKey());
      transcript_ =
          SecureChannel::transcript(mine, hello->hostID, hello->identityKey, hello->ephemeralKey);
      hostSignatureValid_ = verifySignature(hello->identityKey, *transcript_, hello->signature);
      // The move comes after the last use of hello, and before sendProof, which needs hostHello_
      // for the keys.
      hostHello_ = std::move(*hello);
      if (options_.sendProof)
        sendProof();
      return;
    }
    case MessageType::handshakeFailed:
      if (auto f = decodeRecord<HandshakeFailure>(payload))
        failure_ = f->reason;
      return;
    case MessageType::authorized:
      authorized_ = decodeRecord<Authorized>(payload);
      received_.emplace_back(type, std::move(payload));
      return;
    default:
      received_.emplace_back(type, std::move(payload));
      return;
  }
}

}  // namespace tavlio
