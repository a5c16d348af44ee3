// Admission: the handshake of every accepted connection that is not yet the session (hello,
// proof, refusals, the time limit, room for new connections) and the pairing prompt of a new
// phone. A phone that proves itself, paired or approved, is handed on through onAdmitted. Lives
// on the server's queue, owned by HostServer; it holds the connections weakly (the listener owns
// them) and its timers and prompt answers hold it weakly.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "protocol/framed_connection.h"
#include "protocol/records.h"
#include "protocol/secure_channel.h"
#include "server/server_context.h"
#include "server/status_board.h"

namespace tavlio {

inline constexpr double kHandshakeTimeout = 75;
inline constexpr size_t kMaxUnadmitted = 16;

class Admission : public std::enable_shared_from_this<Admission> {
 public:
  Admission(std::shared_ptr<const ServerContext> context, std::shared_ptr<StatusBoard> status);

  // Installed once: the phone on `connection` is admitted with these keys (its handshake is over).
  std::function<void(const std::shared_ptr<FramedConnection>&,
                     const ClientHandshake&,
                     const SecureChannel::SessionKeys&)>
      onAdmitted;

  // Server's queue.
  // A new connection: makes room first (closing the one that came least far when 16 wait),
  // then starts its time limit.
  void begin(const std::shared_ptr<FramedConnection>& connection);
  void handleMessage(FramedConnection* connection, MessageType type, ByteView payload);
  // The connection closed: its handshake ends, its prompt is withdrawn.
  void connectionClosed(FramedConnection* connection);
  // Handshakes of a removed device end: a later proof must not admit it.
  void removeDevice(const std::string& id);
  // Closes every connection still in its handshake.
  void stop();

 private:
  // One accepted connection that is not yet admitted.
  struct Handshake {
    std::shared_ptr<FramedConnection> connection;
    uint64_t acceptedOrder = 0;  // smaller is older
    std::optional<ClientHandshake> hello;
    std::optional<EphemeralKey> ephemeral;
    std::optional<Bytes> transcript;
    bool isPaired = false;
    WorkHandle timer;
  };

  void onHello(Handshake& hs, ByteView payload);
  void onProof(Handshake& hs, ByteView payload);
  void openPairingRequest(Handshake& hs, SecureChannel::SessionKeys keys);
  void respond(std::weak_ptr<FramedConnection> connection,
               bool approved,
               const SecureChannel::SessionKeys& keys);
  void admit(FramedConnection* connection,
             const ClientHandshake& hello,
             const SecureChannel::SessionKeys& keys);
  void refuse(FramedConnection* connection, HandshakeFailureReason reason);
  void handshakeTimedOut(FramedConnection* connection);
  void makeRoomForConnection();

  std::shared_ptr<const ServerContext> context_;
  std::shared_ptr<StatusBoard> status_;
  std::map<FramedConnection*, Handshake> handshakes_;
  uint64_t acceptCount_ = 0;
  FramedConnection* pairingConnection_ = nullptr;
};

}  // namespace tavlio
