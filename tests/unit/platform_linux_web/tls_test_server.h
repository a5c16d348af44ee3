// A small HTTPS and secure WebSocket server on 127.0.0.1 for the web client's tests, on its own
// thread, one connection at a time. GET /status/N answers status N; any other GET 200 with
// "you asked for TARGET". A WebSocket echoes text and binary messages, and obeys the texts
// "send-big:N" (a binary message of N bytes) and "close" (a close frame, code 1000). A WebSocket
// under /v1/relay/ plays the relay service with an echoing phone behind it: "ready" first, then
// each binary message back and "ack:TOTAL" for the bytes received so far.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavlio::testing {

class TlsTestServer {
 public:
  TlsTestServer(const std::string& certificateFile, const std::string& keyFile);
  ~TlsTestServer();
  uint16_t port() const;
  // The close code of the last WebSocket the client closed, once it has; waits up to 10 s.
  std::optional<uint16_t> waitForCloseCode();
  // Connections whose TLS handshake failed.
  int failedHandshakes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlio::testing
