/*
 * Runs the phone's side of the handshake over a FramedConnection, then passes messages through
 * until the session ends. The state goes from idle to helloSent, proofSent, authorized and ended,
 * and decides which messages count. The host must prove its identity key and match any earlier pin
 * before this phone sends its proof; a new key is pinned once the host authorizes. Before
 * authorization an ending is reported through onFailed, after it through onSessionClosed.
 */
#include "phone/phone_client.h"

#include "protocol/json_codec.h"
#include "protocol/secure_channel.h"

namespace tavlio {
namespace {

// Handshake records are small; a host that sends more before the keys is not one of ours.
constexpr uint32_t kPreKeyFrameLimit = 65536;

}  // namespace

// Hands out a shared_ptr because start() and sayGoodbye() call shared_from_this(), which needs an
// object already owned by one.
std::shared_ptr<PhoneClient> PhoneClient::create(std::unique_ptr<ByteStream> stream,
                                                 std::shared_ptr<SerialQueue> queue,
                                                 PhoneIdentity identity,
                                                 std::shared_ptr<KnownHosts> knownHosts,
                                                 Options options) {
  return std::shared_ptr<PhoneClient>(new PhoneClient(
      std::move(stream), std::move(queue), std::move(identity), std::move(knownHosts), options));
}

PhoneClient::PhoneClient(std::unique_ptr<ByteStream> stream,
                         std::shared_ptr<SerialQueue> queue,
                         PhoneIdentity identity,
                         std::shared_ptr<KnownHosts> knownHosts,
                         Options options)
    : queue_(queue),
      connection_(std::make_shared<FramedConnection>(std::move(stream), queue)),
      identity_(std::move(identity)),
      knownHosts_(knownHosts ? std::move(knownHosts)
                             : std::make_shared<KnownHosts>(KnownHosts::inMemory())),
      options_(options) {
  connection_->setPreKeyFrameLimit(kPreKeyFrameLimit);
}

PhoneClient::~PhoneClient() {
  if (timeout_)
    timeout_->cancel();
  if (goodbyeFallback_)
    goodbyeFallback_->cancel();
  // The callbacks are cleared before close(), so closing can't call back into a client being
  // destroyed.
  connection_->onReady = nullptr;
  connection_->onMessage = nullptr;
  connection_->onClose = nullptr;
  connection_->close();
}

void PhoneClient::start() {
  if (state_ != State::idle)
    return;
  // The client owns the connection that holds these callbacks; strong pointers here would form a
  // cycle and keep both alive.
  std::weak_ptr<PhoneClient> weak = shared_from_this();
  connection_->onReady = [weak] {
    if (auto self = weak.lock())
      self->sendHello();
  };
  connection_->onMessage = [weak](MessageType type, Bytes payload) {
    if (auto self = weak.lock())
      self->handle(type, payload);
  };
  connection_->onClose = [weak](std::optional<StreamError> error) {
    if (auto self = weak.lock())
      self->connectionClosed(std::move(error));
  };
  // Set before the connection starts, because sendHello() does nothing in any other state.
  state_ = State::helloSent;
  // One timer covers the whole handshake, including the wait for the user to approve; it is not
  // restarted when the proof goes out.
  timeout_ = queue_->after(options_.handshakeTimeout, [weak] {
    auto self = weak.lock();
    if (self && (self->state_ == State::helloSent || self->state_ == State::proofSent))
      self->fail(PhoneFailure::Kind::timedOut, "timed out: the host did not authorize this phone");
  });
  connection_->start();
}

void PhoneClient::sendHello() {
  if (state_ != State::helloSent || helloSent_)
    return;
  helloSent_ = true;
  ephemeral_ = EphemeralKey::generate();
  // Kept in hello_ because the transcript is later computed over these same values. The 2 is the
  // protocol version that handleHostHello() also demands of the host.
  hello_ = ClientHandshake{2, identity_.deviceID, identity_.deviceName, identity_.key.publicKey(),
                           ephemeral_->publicKey()};
  connection_->send(MessageType::clientHello, encodeRecord(hello_));
}

// During the handshake a message that doesn't fit the state is dropped without ending the
// connection; only the expected answer or a refusal has an effect.
void PhoneClient::handle(MessageType type, const Bytes& payload) {
  switch (state_) {
    case State::helloSent:
      if (type == MessageType::hostHello)
        handleHostHello(payload);
      else if (type == MessageType::handshakeFailed)
        handleRefusal(payload);
      return;
    case State::proofSent:
      if (type == MessageType::authorized)
        handleAuthorized(payload);
      else if (type == MessageType::handshakeFailed)
        handleRefusal(payload);
      return;
    case State::authorized:
      // A refusal after authorization would be unsealed and unauthenticated: not believed.
      if (type != MessageType::handshakeFailed && onMessage)
        onMessage(type, payload);
      return;
    case State::idle:
    case State::ended:
      return;
  }
}

// The checks build on each other: version and key lengths, then the signature, then the pin.
// Nothing is derived or sent until they have passed, and a failure ends the client through fail().
void PhoneClient::handleHostHello(const Bytes& payload) {
  if (!ephemeral_)
    return fail(PhoneFailure::Kind::badHost, "the host answered before this phone said hello");
  auto host = decodeRecord<HostHandshake>(payload);
  if (!host)
    return fail(PhoneFailure::Kind::badHost, "the host's hello could not be read");
  if (host->protocolVersion != 2)
    return fail(PhoneFailure::Kind::badHost, "the host speaks protocol version " +
                                                 std::to_string(host->protocolVersion) +
                                                 ", this phone speaks 2");
  if (host->identityKey.size() != 32 || host->ephemeralKey.size() != 32)
    return fail(PhoneFailure::Kind::badHost, "the host's hello carries malformed keys");
  // Covers both hellos. The signature check, session keys, pairing code and proof all use this one
  // value, so both sides must have seen the same hellos.
  Bytes transcript =
      SecureChannel::transcript(hello_, host->hostID, host->identityKey, host->ephemeralKey);
  // Comes before the pin check, as comparing keys means something only once the host has shown
  // that it holds the one it presents.
  if (!verifySignature(host->identityKey, transcript, host->signature))
    return fail(PhoneFailure::Kind::badHost,
                "the host's signature does not verify: refusing to continue");
  // Only a different key stops here. An unknown host goes on and is pinned in handleAuthorized(),
  // so a refused attempt leaves no pin.
  if (knownHosts_->check(host->hostID, host->identityKey) == KnownHosts::Check::keyChanged)
    return fail(
        PhoneFailure::Kind::hostKeyChanged,
        "host key changed: host " + host->hostID + " (\"" + host->hostName +
            "\") presented an identity key that differs from the one pinned in " +
            (knownHosts_->path().empty() ? std::string("the known hosts") : knownHosts_->path()) +
            ". Someone may be impersonating it. Refusing to connect.");
  auto keys = SecureChannel::sessionKeys(*ephemeral_, host->ephemeralKey, transcript);
  if (!keys)
    return fail(PhoneFailure::Kind::badHost, "key agreement with the host failed");
  ephemeral_.reset();  // no longer needed; its secret is wiped
  // Stored because handleAuthorized() needs the ID and key later; host is moved from and must not
  // be used below.
  hostHello_ = std::move(*host);
  if (!hostHello_->clientIsPaired && onPairingCode) {
    onPairingCode(SecureChannel::pairingCode(transcript));
    // The callback may have closed the client, which moves it to ended; without this check the
    // proof would still be sent.
    if (state_ != State::helloSent)
      return;
  }
  ClientProof proof{identity_.key.sign(SecureChannel::proofMessage(transcript))};
  connection_->send(MessageType::clientProof, encodeRecord(proof));
  // The proof left unsealed; from here on the host seals (it installs its ciphers at admission,
  // and a refusal still arrives as a plain handshakeFailed).
  connection_->installCiphers(FrameCipher(keys->clientToHost), FrameCipher(keys->hostToClient));
  state_ = State::proofSent;
}

void PhoneClient::handleAuthorized(const Bytes& payload) {
  auto authorized = decodeRecord<Authorized>(payload);
  if (!authorized)
    return fail(PhoneFailure::Kind::badHost, "the host's authorization could not be read");
  // The ID must be the one from the signed hello, as the pin is filed under that one.
  if (authorized->hostID != hostHello_->hostID)
    return fail(PhoneFailure::Kind::badHost,
                "the host authorized this phone under another host ID");
  // Set before the callbacks, since send() drops messages in any other state and onAuthorized may
  // want to send at once.
  state_ = State::authorized;
  if (timeout_)
    timeout_->cancel();
  // A key that already matches is left alone, so a changed host name isn't written here. A failed
  // write only warns: the session goes on, and the host will be unknown again next time.
  if (knownHosts_->check(hostHello_->hostID, hostHello_->identityKey) ==
      KnownHosts::Check::unknown) {
    auto pinned =
        knownHosts_->pin(hostHello_->hostID, hostHello_->identityKey, authorized->hostName);
    if (!pinned && onWarning)
      onWarning("the host's key was not remembered: " + pinned.error());
  }
  if (onAuthorized)
    onAuthorized(*authorized);
}

// A refusal that can't be decoded still ends the handshake, only without a reason code.
void PhoneClient::handleRefusal(const Bytes& payload) {
  auto refusal = decodeRecord<HandshakeFailure>(payload);
  if (!refusal)
    return fail(PhoneFailure::Kind::refused, "refused: (unreadable reason)");
  fail(PhoneFailure::Kind::refused, "refused: " + std::string(enumName(refusal->reason)),
       refusal->reason);
}

void PhoneClient::fail(PhoneFailure::Kind kind,
                       std::string message,
                       std::optional<HandshakeFailureReason> reason) {
  // Reports a failure once at most. An authorized session is excluded because its end goes through
  // connectionClosed().
  if (state_ == State::ended || state_ == State::authorized)
    return;
  // Set before close(), so a close callback that follows finds ended and doesn't report a second
  // failure.
  state_ = State::ended;
  if (timeout_)
    timeout_->cancel();
  ephemeral_.reset();
  connection_->close();
  if (onFailed)
    onFailed(PhoneFailure{kind, reason, std::move(message)});
}

// Splits by state: an authorized session ends through onSessionClosed, an unfinished handshake
// becomes connectionLost, and an ended client stays silent.
void PhoneClient::connectionClosed(std::optional<StreamError> error) {
  if (state_ == State::authorized) {
    state_ = State::ended;
    if (goodbyeFallback_)
      goodbyeFallback_->cancel();
    if (onSessionClosed)
      onSessionClosed(std::move(error));
    return;
  }
  if (state_ == State::ended)
    return;
  std::string message = error ? error->message : "the host closed the connection";
  // A close without an error after the proof gets its own wording, as the host had everything it
  // needed and still didn't authorize.
  if (state_ == State::proofSent && !error)
    message = "the host closed the connection before authorizing this phone";
  fail(PhoneFailure::Kind::connectionLost, message);
}

void PhoneClient::send(MessageType type, ByteView payload, std::function<void()> completion) {
  // Outside an authorized session the message is dropped and the completion is never called, so
  // callers must not wait for it.
  if (state_ != State::authorized)
    return;
  connection_->send(type, payload, std::move(completion));
}

void PhoneClient::sayGoodbye() {
  if (state_ != State::authorized)
    return;
  std::weak_ptr<PhoneClient> weak = shared_from_this();
  // Closes once the goodbye is out, so that closing doesn't cut it off. The 0.5 s timer below
  // closes anyway if that completion doesn't come.
  connection_->send(MessageType::goodbye, {}, [weak] {
    if (auto self = weak.lock())
      self->close();
  });
  // A second goodbye keeps the first timer, so repeated calls can't put off the close.
  if (!goodbyeFallback_) {
    goodbyeFallback_ = queue_->after(0.5, [weak] {
      if (auto self = weak.lock())
        self->close();
    });
  }
}

void PhoneClient::close() {
  if (state_ == State::authorized) {
    connection_->close();  // onSessionClosed follows through connectionClosed
    return;
  }
  // Closing during the handshake counts as a failure, so the owner still hears of it through
  // onFailed.
  if (state_ == State::helloSent || state_ == State::proofSent) {
    fail(PhoneFailure::Kind::connectionLost, "closed before authorization");
    return;
  }
  // Reached when idle or already ended: no callback is made, and a later start() does nothing.
  state_ = State::ended;
  connection_->close();
}

std::string describe(const PhoneFailure& failure) {
  return failure.message;
}

}  // namespace tavlio
