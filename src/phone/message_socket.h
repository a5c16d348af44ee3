// MessageSocket: a WebSocket as the phone's remote transports use it: open a URL, send and
// receive whole text and binary messages, learn when it ends and why. WsClient is the real one;
// tests give the transports a scripted one. Callbacks on the queue of whoever made it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tavlio {

class MessageSocket {
 public:
  virtual ~MessageSocket() = default;

  std::function<void()> onOpen;
  std::function<void(std::string)> onText;
  std::function<void(std::string)> onBinary;
  // Once, when the socket ends; with a reason for the user unless it was closed cleanly.
  // A refused upgrade says the service's status and reason ("403: this phone is not paired...").
  std::function<void(std::optional<std::string>)> onClose;

  // url: ws://, wss:// (or http://, https://, taken as the WebSocket scheme) with path and query.
  virtual void open(const std::string& url) = 0;
  virtual void sendText(std::string text) = 0;
  // completion(error or none) once the message is written.
  virtual void sendBinary(std::string data,
                          std::function<void(std::optional<std::string>)> completion) = 0;
  // Ends the socket; onClose(none) follows unless it has ended already.
  virtual void close() = 0;
};

}  // namespace tavlio
