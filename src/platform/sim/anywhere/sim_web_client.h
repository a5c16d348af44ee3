// The simulated web client: requests and WebSockets the test answers by hand. Each GET waits in
// `requests` until the test calls respond() or fail(); each WebSocket made is kept in `sockets`
// for the test to open, feed, end and inspect. Events reach the code under test on the socket's
// queue. Single-threaded: the test's thread and the simulated queues.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/web_client.h"

namespace tavlio {

class SimWebSocket : public WebSocket, public std::enable_shared_from_this<SimWebSocket> {
 public:
  SimWebSocket(std::string url, WebSocketOptions options, std::shared_ptr<SerialQueue> queue);

  void start() override { started = true; }
  void sendText(std::string text, WebCompletion done) override;
  void sendBinary(Bytes data, WebCompletion done) override;
  void close(uint16_t code) override;

  // Knobs: each reaches the code under test on the queue (run the scheduler to deliver it).
  void open();
  void receiveText(std::string text);
  void receiveBinary(Bytes data);
  // The peer's close frame (no error) or a failure.
  void end(std::optional<std::string> error = std::nullopt);
  // While held, binary sends wait for completeSends().
  void holdSends(bool hold) { holdSends_ = hold; }
  // Sees each binary message as it is sent (a test's phone end of a relay, say).
  std::function<void(const Bytes&)> onSendBinary;
  // Completes the held sends, with `error` when given.
  void completeSends(std::optional<std::string> error = std::nullopt);

  // What the code under test did.
  const std::string url;
  const WebSocketOptions options;
  bool started = false;
  std::optional<uint16_t> closedWith;
  std::vector<std::string> texts;
  std::vector<Bytes> binaries;

 private:
  std::shared_ptr<SerialQueue> queue_;
  bool holdSends_ = false;
  std::deque<WebCompletion> held_;
};

class SimWebClient : public WebClient {
 public:
  struct Request {
    std::string url;
    double timeout = 0;
    std::shared_ptr<SerialQueue> queue;
    std::function<void(Result<HttpResponse, WebError>)> done;
    bool answered = false;
    // Answers on the request's queue.
    void respond(int status, std::string body);
    void fail(std::string message);
  };

  void get(const std::string& url,
           double timeout,
           std::shared_ptr<SerialQueue> queue,
           std::function<void(Result<HttpResponse, WebError>)> done) override;
  std::unique_ptr<WebSocket> webSocket(const std::string& url,
                                       WebSocketOptions options,
                                       std::shared_ptr<SerialQueue> queue) override;

  // The sockets made, in order; a socket the code under test dropped is gone (null) here.
  std::vector<std::weak_ptr<SimWebSocket>> sockets;
  std::vector<std::shared_ptr<Request>> requests;
  // The latest socket, or null.
  std::shared_ptr<SimWebSocket> lastSocket() const;
  // Sockets whose URL begins with `prefix`, still alive.
  std::vector<std::shared_ptr<SimWebSocket>> socketsTo(const std::string& prefix) const;
};

}  // namespace tavlio
