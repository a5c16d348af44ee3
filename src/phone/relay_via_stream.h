// RelayViaStream: the phone's way to a host through the rendezvous service's relay, as a
// ByteStream. start() opens the phone's signalling socket in the host's room, asks for a relay
// session once the service says the phone has joined, opens the phone's end of that session,
// and is ready when the service says "ready" (both ends are there). Data then goes as binary
// messages of at most 64 KiB; the phone acknowledges what it received ("ack:N", at most one
// every 30 ms) and, once the host acknowledges too, a send completes when the host has all of
// it. Every request is signed with the phone's identity key. Runs on one queue; callbacks there.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "base/byte_stream.h"
#include "base/serial_queue.h"
#include "base/wall_clock.h"
#include "phone/message_socket.h"
#include "protocol/rendezvous_signing.h"
#include "protocol/secure_channel.h"

namespace tavlio {

// The URL of `path` at the service named by `base` (its path replaced), with the query items;
// the scheme made ws/wss for a WebSocket. Nothing when `base` is not an http(s) URL.
std::optional<std::string> rendezvousUrl(const std::string& base,
                                         const std::string& path,
                                         const rendezvous::QueryItems& items,
                                         bool websocket);

class RelayViaStream : public ByteStream {
 public:
  using SocketFactory = std::function<std::unique_ptr<MessageSocket>()>;
  static constexpr size_t kPiece = 65536;
  static constexpr double kJoinSeconds = 30;  // for the session to become ready

  RelayViaStream(SerialQueue& queue,
                 SocketFactory sockets,
                 std::string baseUrl,
                 std::string room,
                 SigningKey key,
                 const WallClock& clock);
  ~RelayViaStream() override;

  bool isRemote() const override { return true; }
  void start() override;
  void send(Bytes data, std::function<void(std::optional<StreamError>)> completion) override;
  void close() override;
  std::string peerDescription() const override { return "relay " + baseUrl_; }

 private:
  struct Pending {
    int64_t end = 0;
    std::function<void(std::optional<StreamError>)> completion;
    bool done = false;
  };
  struct State;

  std::optional<std::string> signedUrl(const std::string& path);
  void signal(const std::string& text);
  void openRelay(const std::string& session);
  void relayText(const std::string& text);
  void relayBinary(std::string data);
  void acknowledged(int64_t n);
  void settle(const std::shared_ptr<Pending>& pending, std::optional<StreamError> error);
  void complete(const std::shared_ptr<Pending>& pending, std::optional<StreamError> error);
  void fail(std::optional<StreamError> error);

  SerialQueue& queue_;
  SocketFactory sockets_;
  std::string baseUrl_;
  std::string room_;
  SigningKey key_;
  const WallClock& clock_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::unique_ptr<MessageSocket> signalling_;
  std::unique_ptr<MessageSocket> relay_;
  std::unique_ptr<RepeatingTimer> ping_;
  WorkHandle joinTimer_;
  WorkHandle ackTimer_;
  bool started_ = false;
  bool ready_ = false;
  bool closed_ = false;
  bool peerAcks_ = false;
  int64_t sentBytes_ = 0;
  int64_t ackedBytes_ = 0;
  int64_t receivedBytes_ = 0;
  std::deque<std::shared_ptr<Pending>> waiting_;
};

}  // namespace tavlio
