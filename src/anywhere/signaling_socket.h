// SignalingSocket: the host's WebSocket to its room on the rendezvous service. Carries Signal
// records as text frames, sends "ping" every 25 s once open, and ends for good on the first
// failure or close (the coordinator makes a new socket for each attempt). Lives on the
// coordinator's queue; every callback runs there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "anywhere/rendezvous.h"
#include "base/serial_queue.h"
#include "platform/web_client.h"

namespace tavlio {

inline constexpr double kSignalingPingInterval = 25;
inline constexpr double kSignalingOpenTimeout = 60;

class SignalingSocket : public std::enable_shared_from_this<SignalingSocket> {
 public:
  SignalingSocket(std::string url, std::shared_ptr<SerialQueue> queue, std::shared_ptr<WebClient> web);
  ~SignalingSocket();

  // Set before start().
  std::function<void()> onOpen;
  std::function<void(Signal)> onSignal;
  std::function<void()> onClose;

  void start();
  // Dropped unless open enough to send (not closed, connected or connecting).
  void send(const Signal& signal);
  // Once: stops the pings, closes with 1001 (going away), then onClose.
  void close();

  bool isClosed() const { return closed_; }
  const std::string& url() const { return url_; }

 private:
  void opened();
  void text(const std::string& text);

  std::string url_;
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<WebClient> web_;
  std::unique_ptr<WebSocket> task_;
  std::unique_ptr<RepeatingTimer> pingTimer_;
  bool closed_ = false;
};

}  // namespace tavlio
