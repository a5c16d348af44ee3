// WebServer: HTTP/1.1 and WebSocket on Boost.Beast over plain TCP or TLS (a certificate chain
// and key in PEM files), in front of a WebApp. Every connection passes the AddressGate first
// and every request its rate; headers must arrive within the header time, TLS handshakes too.
// Runs on the AsioQueue it is given, which carries the app as well.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/asio_queue.h"
#include "base/result.h"
#include "rendezvous/event_log.h"
#include "rendezvous/limits.h"
#include "rendezvous/web.h"

namespace tavlio::rendezvous {

struct WebServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 8443;         // 0: a system-chosen port
  std::string certificateFile;  // both or neither: TLS
  std::string keyFile;
  std::string trustedProxy;   // its X-Forwarded-For names the client; empty: none
  double headerSeconds = 10;  // TLS handshake and request headers
  double idleSeconds = 60;    // WebSocket silence before it is closed (pings go at half)
  size_t maxBody = 64 * 1024;
};

class WebServer {
 public:
  static Result<std::unique_ptr<WebServer>> start(AsioQueue& queue,
                                                  WebApp& app,
                                                  AddressGate& gate,
                                                  EventLog& log,
                                                  const WebServerOptions& options);
  ~WebServer();
  uint16_t port() const;
  bool tls() const;
  // Stops accepting; open connections end as their peers go.
  void stop();

  struct Impl;

 private:
  explicit WebServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavlio::rendezvous
