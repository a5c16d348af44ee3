// PhoneClient: the phone side of one connection. It sends clientHello, checks hostHello (the
// signature over the transcript and the pinned host key), shows the pairing code for a phone the
// host does not know, proves the phone's identity, installs the session ciphers and then carries
// the session's messages. Runs on one SerialQueue: create, call and destroy it there; every
// callback runs there. Its hooks on the connection and its timers hold it weakly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/byte_stream.h"
#include "base/serial_queue.h"
#include "phone/known_hosts.h"
#include "phone/phone_identity.h"
#include "protocol/framed_connection.h"
#include "protocol/json_codec.h"
#include "protocol/records.h"

namespace tavlio {

// Why a connection did not reach `authorized`.
struct PhoneFailure {
  enum class Kind {
    refused,         // handshakeFailed from the host; `reason` holds why
    hostKeyChanged,  // the host ID is pinned to another identity key
    badHost,         // the host's hello or authorization is malformed or not signed right
    timedOut,        // no authorization within the time limit
    connectionLost,  // the transport failed or the host closed it
  };
  Kind kind = Kind::connectionLost;
  std::optional<HandshakeFailureReason> reason;
  std::string message;  // one line for the user: "refused: denied", "host key changed: ..."
};

class PhoneClient : public std::enable_shared_from_this<PhoneClient> {
 public:
  enum class State { idle, helloSent, proofSent, authorized, ended };

  struct Options {
    double handshakeTimeout = 80;  // seconds until the attempt is given up
  };

  // `knownHosts` is read at hostHello and written when a new host authorizes the phone.
  static std::shared_ptr<PhoneClient> create(std::unique_ptr<ByteStream> stream,
                                             std::shared_ptr<SerialQueue> queue,
                                             PhoneIdentity identity,
                                             std::shared_ptr<KnownHosts> knownHosts,
                                             Options options);
  static std::shared_ptr<PhoneClient> create(std::unique_ptr<ByteStream> stream,
                                             std::shared_ptr<SerialQueue> queue,
                                             PhoneIdentity identity,
                                             std::shared_ptr<KnownHosts> knownHosts) {
    return create(std::move(stream), std::move(queue), std::move(identity), std::move(knownHosts),
                  Options{});
  }
  ~PhoneClient();

  // The host does not know this phone: show this code ("123 456") and wait for the Mac user.
  std::function<void(const std::string&)> onPairingCode;
  std::function<void(const Authorized&)> onAuthorized;
  // The attempt ended before authorization (called once; the connection is closed by then).
  std::function<void(const PhoneFailure&)> onFailed;
  // Messages of the authorized session.
  std::function<void(MessageType, const Bytes&)> onMessage;
  // The authorized session's connection ended (by either side), once.
  std::function<void(std::optional<StreamError>)> onSessionClosed;
  // Something worth telling the user that does not end the session (a pin that was not saved).
  std::function<void(const std::string&)> onWarning;

  void start();
  // Sends one message of the session (sealed once authorized). Ignored before authorization.
  void send(MessageType type, ByteView payload, std::function<void()> completion = nullptr);
  template <typename T>
  void sendRecord(MessageType type, const T& record) {
    send(type, encodeRecord(record));
  }
  // Sends goodbye and closes once it is written (or after half a second in any case).
  void sayGoodbye();
  // Closes at once, without goodbye.
  void close();

  State state() const { return state_; }
  const std::optional<HostHandshake>& hostHello() const { return hostHello_; }

 private:
  PhoneClient(std::unique_ptr<ByteStream> stream,
              std::shared_ptr<SerialQueue> queue,
              PhoneIdentity identity,
              std::shared_ptr<KnownHosts> knownHosts,
              Options options);
  void sendHello();
  void handle(MessageType type, const Bytes& payload);
  void handleHostHello(const Bytes& payload);
  void handleAuthorized(const Bytes& payload);
  void handleRefusal(const Bytes& payload);
  void fail(PhoneFailure::Kind kind,
            std::string message,
            std::optional<HandshakeFailureReason> reason = std::nullopt);
  void connectionClosed(std::optional<StreamError> error);

  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<FramedConnection> connection_;
  PhoneIdentity identity_;
  std::shared_ptr<KnownHosts> knownHosts_;
  Options options_;
  State state_ = State::idle;
  bool helloSent_ = false;
  ClientHandshake hello_;
  std::optional<EphemeralKey> ephemeral_;
  std::optional<HostHandshake> hostHello_;
  WorkHandle timeout_;
  WorkHandle goodbyeFallback_;
};

// "refused: denied", "host key changed: ...", for the command line.
std::string describe(const PhoneFailure& failure);

}  // namespace tavlio
