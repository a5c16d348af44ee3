// TestPhone: the phone's side of the handshake and session, built from the protocol pieces, for
// driving a HostServer in tests. Runs on its own simulated queue.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/framed_connection.h"
#include "protocol/json_codec.h"
#include "protocol/records.h"
#include "protocol/secure_channel.h"

namespace tavlio {

struct TestPhoneOptions {
  std::string deviceID = "PHONE-A";
  std::string deviceName = "Alice's Phone";
  int64_t protocolVersion = 2;
  bool sendProof = true;                      // answer hostHello with a proof
  bool corruptProof = false;                  // sign the wrong message
  bool installKeysAfterProof = true;          // false: a repeated proof goes out unsealed
  std::optional<Bytes> identityKeyOverride;   // sent instead of the real public key
  std::optional<Bytes> ephemeralKeyOverride;  // sent instead of the real ephemeral key
};

class TestPhone {
 public:
  TestPhone(std::unique_ptr<ByteStream> stream,
            std::shared_ptr<SerialQueue> queue,
            TestPhoneOptions options,
            std::optional<SigningKey> identity = std::nullopt);

  // Starts the connection and sends clientHello (unless sendHello is false).
  void start(bool sendHello = true);
  void sendHello();
  void sendProof();
  // Sends a message (sealed once keys are in force).
  void send(MessageType type, ByteView payload = {});
  void close() { connection_->close(); }
  // Called on the phone's queue after each message received and when the connection closes.
  std::function<void()> onEvent;

  const SigningKey& identity() const { return identity_; }
  const TestPhoneOptions& options() const { return options_; }
  bool closed() const { return closed_; }
  bool authorized() const { return authorized_.has_value(); }
  const std::optional<Authorized>& authorizedRecord() const { return authorized_; }
  const std::optional<HostHandshake>& hostHello() const { return hostHello_; }
  bool hostSignatureValid() const { return hostSignatureValid_; }
  std::optional<HandshakeFailureReason> failure() const { return failure_; }
  std::string pairingCode() const;

  // Every message received after the handshake, in order.
  const std::vector<std::pair<MessageType, Bytes>>& received() const { return received_; }
  int count(MessageType type) const;
  std::vector<Notice> notices() const;
  FramedConnection& connection() { return *connection_; }

 private:
  void onMessage(MessageType type, Bytes payload);
  void handleMessage(MessageType type, Bytes payload);

  std::shared_ptr<SerialQueue> queue_;
  TestPhoneOptions options_;
  SigningKey identity_;
  EphemeralKey ephemeral_;
  std::shared_ptr<FramedConnection> connection_;
  std::optional<HostHandshake> hostHello_;
  std::optional<Bytes> transcript_;
  bool hostSignatureValid_ = false;
  std::optional<Authorized> authorized_;
  std::optional<HandshakeFailureReason> failure_;
  std::vector<std::pair<MessageType, Bytes>> received_;
  bool closed_ = false;
};

}  // namespace tavlio
