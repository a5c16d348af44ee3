// The service's view of HTTP and WebSocket, free of any HTTP library: a request as parsed, the
// response to it, and the two ends of an accepted WebSocket. The web server (web_server.h) fills
// these in and calls the WebApp; everything here runs on the service's queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavlio::rendezvous {

struct WebRequest {
  std::string method;                                      // "GET", "POST"
  std::string path;                                        // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::string body;
  std::string remote;      // the client's address (the proxy's client when trusted)
  bool websocket = false;  // an upgrade request

  // The first value of `name`, or nothing.
  std::optional<std::string> item(const std::string& name) const;
};

struct WebResponse {
  int status = 200;
  std::string body;  // JSON unless contentType says otherwise; empty for 204
  std::string contentType = "application/json";

  static WebResponse error(int status, const std::string& reason);
};

// The server's end of an accepted WebSocket. Calls after close() do nothing.
class WebSocketPeer {
 public:
  virtual ~WebSocketPeer() = default;
  virtual void sendText(std::string text) = 0;
  virtual void sendBinary(std::string data) = 0;
  // Closes with "going away"; the handler's closed() follows once.
  virtual void close() = 0;
  // Stops (false) or resumes (true) reading: the flow control of the relay.
  virtual void setReading(bool on) = 0;
  // Bytes queued for sending and not yet written.
  virtual size_t queuedBytes() const = 0;
};

// The service's end: opened() once, then the messages in order, then closed() once.
class WebSocketHandler {
 public:
  virtual ~WebSocketHandler() = default;
  virtual void opened(std::shared_ptr<WebSocketPeer> peer) = 0;
  virtual void text(std::string message) = 0;
  virtual void binary(std::string message) = 0;
  virtual void closed() = 0;
};

// The answer to an upgrade request: a refusal, or the handler that takes the socket.
struct Upgrade {
  std::optional<WebResponse> refusal;
  std::shared_ptr<WebSocketHandler> handler;
  size_t maxMessage = 64 * 1024;  // larger incoming messages end the socket

  static Upgrade refuse(WebResponse response) { return Upgrade{std::move(response), {}, 0}; }
};

class WebApp {
 public:
  virtual ~WebApp() = default;
  // A plain request; respond exactly once (possibly later).
  virtual void request(const WebRequest& request, std::function<void(WebResponse)> respond) = 0;
  // A WebSocket upgrade; decide exactly once (possibly later).
  virtual void upgrade(const WebRequest& request, std::function<void(Upgrade)> decide) = 0;
};

}  // namespace tavlio::rendezvous

namespace tavlio::rendezvous {

// Splits a request target into its percent-decoded path and query items ("+" is a space in
// the query). False for a target that is not origin-form or holds a bad escape or a NUL.
bool parseTarget(const std::string& target,
                 std::string* path,
                 std::vector<std::pair<std::string, std::string>>* query);

}  // namespace tavlio::rendezvous
