// RawPhone: a phone on a plain blocking loopback socket that can say anything: well-formed
// handshakes, any frame, sealed or not, tampered, replayed or cut short. It keeps the protocol
// state (the hello it sent, the transcript, the session ciphers) so the right messages stay
// available around the bad ones. One thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "protocol/frame_cipher.h"
#include "protocol/message_type.h"
#include "protocol/records.h"
#include "protocol/secure_channel.h"

namespace tavlio::robust {

struct Identity {
  std::string deviceID;
  std::string deviceName;
  SigningKey key;
  static Identity make(const std::string& name);
};

// What came back from the host.
struct Reply {
  enum Kind { frame, closed, timeout } kind = timeout;
  uint8_t type = 0;  // the message type (the inner type of a sealed frame)
  Bytes payload;
};

class RawPhone {
 public:
  explicit RawPhone(Identity identity) : identity_(std::move(identity)) {}
  ~RawPhone();
  RawPhone(const RawPhone&) = delete;
  RawPhone& operator=(const RawPhone&) = delete;

  bool connect(uint16_t port);
  void close();
  int fd() const { return fd_; }

  // ---- bytes and frames as they are ----
  bool sendRaw(ByteView bytes);
  bool sendFrame(uint8_t type, ByteView payload);
  static Bytes frameBytes(uint8_t type, ByteView payload);

  // ---- the handshake ----
  ClientHandshake hello() const;
  // Sends a hello (this one by default) and remembers it for the transcript.
  bool sendHello(std::optional<ClientHandshake> hello = std::nullopt);
  // Reads until hostHello (checking its signature); nullopt on anything else.
  std::optional<HostHandshake> readHostHello(double timeoutSeconds = 5);
  // The proof for the transcript; then the session ciphers are installed.
  Bytes proofPayload() const;
  bool sendProof();
  bool installKeys();
  bool hasKeys() const { return send_.has_value(); }
  // hello, hostHello, proof and then `authorized` (the phone must be paired already).
  bool handshake(double timeoutSeconds = 5);

  // ---- after keys ----
  // The sealed frame of (type, payload) with the next send counter (the counter advances).
  Bytes sealedFrame(uint8_t innerType, ByteView payload);
  // The sealed frame of exactly these plaintext bytes (no inner type is added).
  Bytes sealedPlaintext(ByteView plaintext);
  bool sendSealed(MessageType type, ByteView payload = {});

  // Reads one message: sealed frames are opened once keys are installed (a frame that does not
  // open ends the phone's view with `closed`).
  Reply read(double timeoutSeconds = 5);
  // Reads until a message of `type`, a close or the timeout; other messages are skipped.
  Reply readUntil(MessageType type, double timeoutSeconds = 5);
  // True when the host closes the connection within the timeout (messages before are skipped).
  bool waitClosed(double timeoutSeconds = 5);

  const Identity& identity() const { return identity_; }
  const std::optional<Bytes>& transcript() const { return transcript_; }

 private:
  bool readExact(uint8_t* out, size_t n, double timeoutSeconds, bool* timedOut);

  Identity identity_;
  int fd_ = -1;
  EphemeralKey ephemeral_ = EphemeralKey::generate();
  std::optional<ClientHandshake> sent_;
  std::optional<HostHandshake> hostHello_;
  std::optional<Bytes> transcript_;
  std::optional<FrameCipher> send_;
  std::optional<FrameCipher> receive_;
};

// The handshakeFailed reason in a reply, if it is one.
std::optional<HandshakeFailureReason> refusalIn(const Reply& reply);

}  // namespace tavlio::robust
