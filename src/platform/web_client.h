// HTTPS requests and secure WebSockets to the rendezvous service. TLS is always on and verified
// (certificate chain and host name); a realisation may trust one extra CA besides the system's.
// Every callback runs on the queue the request or socket was made with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "base/serial_queue.h"

namespace tavlio {

struct HttpResponse {
  int status = 0;
  std::string body;
};

// A failure below HTTP: no connection, a TLS refusal, a time-out. No response was received.
struct WebError {
  std::string message;
};

using WebCompletion = std::function<void(std::optional<WebError>)>;

// One client WebSocket. Made not yet connected; start() connects. After close() no callback
// runs any more.
class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // The handshake finished: the socket carries messages.
  std::function<void()> onOpen;
  std::function<void(std::string)> onText;
  std::function<void(Bytes)> onBinary;
  // The socket ended by itself: a close frame from the peer (no error), or a failure to
  // connect, read or keep a message within the size limit (the error). At most once.
  std::function<void(std::optional<WebError>)> onEnd;

  virtual void start() = 0;
  // Messages go out in call order; each completion once, on the socket's queue.
  virtual void sendText(std::string text, WebCompletion done) = 0;
  virtual void sendBinary(Bytes data, WebCompletion done) = 0;
  // Sends a close frame with `code` (when open) and drops the connection. Idempotent. Sends still
  // waiting complete with an error.
  virtual void close(uint16_t code) = 0;
};

struct WebSocketOptions {
  double openTimeout = 60;     // seconds for connecting, TLS and the upgrade
  size_t maxMessageSize = 0;   // 0: the realisation's default; a larger message ends the socket
};

class WebClient {
 public:
  virtual ~WebClient() = default;
  // GET `url` (https); done(response of any status, or the error) on `queue`, after `timeout`
  // seconds at the latest.
  virtual void get(const std::string& url,
                   double timeout,
                   std::shared_ptr<SerialQueue> queue,
                   std::function<void(Result<HttpResponse, WebError>)> done) = 0;
  // A WebSocket to `url` (wss), not yet started; null when the URL cannot be used.
  virtual std::unique_ptr<WebSocket> webSocket(const std::string& url,
                                               WebSocketOptions options,
                                               std::shared_ptr<SerialQueue> queue) = 0;
};

}  // namespace tavlio
