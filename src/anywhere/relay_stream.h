// RelayStream: the host's end of one relay session on the rendezvous service, as a ByteStream.
// The service says "ready" when both ends are there; from then on binary messages carry the
// stream (at most 64 KiB each from the host, at most 4 MiB accepted) and each side acknowledges
// its running total of received bytes with "ack:N" (the host at most once per 30 ms). Until the
// other end has acknowledged anything, a send completes once its messages are written; from its
// first acknowledgement on, once the other end has acknowledged its last byte. Lives on the
// coordinator's queue; every callback runs there.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "anywhere/anywhere_error.h"
#include "base/byte_stream.h"
#include "base/serial_queue.h"
#include "platform/web_client.h"

namespace tavlio {

inline constexpr size_t kRelayPiece = 65536;
inline constexpr size_t kRelayMaxMessage = 4 * 1024 * 1024;
inline constexpr double kRelayPingInterval = 20;
inline constexpr double kRelayAckDelay = 0.03;
inline constexpr double kRelayOpenTimeout = 60;

// "ack:N" with N a decimal count, or nullopt.
std::optional<int64_t> parseRelayAck(const std::string& text);

class RelayStream : public ByteStream, public std::enable_shared_from_this<RelayStream> {
 public:
  RelayStream(std::string url, std::shared_ptr<SerialQueue> queue, std::shared_ptr<WebClient> web);
  ~RelayStream() override;

  // Set by the coordinator; runs after onClose.
  std::function<void()> onFinish;

  bool isRemote() const override { return true; }
  void start() override;
  void send(Bytes data, std::function<void(std::optional<StreamError>)> completion) override;
  void close() override { closeWith(std::nullopt); }
  std::string peerDescription() const override { return "relay"; }

  // Once: ends the socket (1001), completes every waiting send with `error` (else
  // unreachable), then onClose(error) and onFinish.
  void closeWith(std::optional<StreamError> error);

  bool isReady() const { return ready_; }
  bool isClosed() const { return closed_; }
  const std::string& url() const { return url_; }

 private:
  struct Pending {
    int64_t end = 0;
    std::function<void(std::optional<StreamError>)> completion;
    bool done = false;
  };
  void opened();
  void text(const std::string& text);
  void binary(Bytes data);
  void ended(std::optional<WebError> error);
  void scheduleAck();
  void acknowledged(int64_t n);
  void settle(const std::shared_ptr<Pending>& pending, std::optional<StreamError> error);
  static void complete(Pending& pending, std::optional<StreamError> error);

  std::string url_;
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<WebClient> web_;
  std::unique_ptr<WebSocket> task_;
  std::unique_ptr<RepeatingTimer> pingTimer_;
  bool ready_ = false;
  bool closed_ = false;
  bool peerAcks_ = false;
  int64_t sentBytes_ = 0;
  int64_t ackedBytes_ = 0;
  int64_t receivedBytes_ = 0;
  bool ackScheduled_ = false;
  std::deque<std::shared_ptr<Pending>> waiting_;
};

}  // namespace tavlio
