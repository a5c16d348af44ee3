// WsClient: the MessageSocket on Boost.Beast, over TLS (certificate and host-name checks on,
// the system's trusted CAs plus an optional extra CA file) or plain TCP; and one HTTPS request
// for the rendezvous endpoints that are not WebSockets. The only phone files that see Beast
// are ws_client.cc. Everything runs on the AsioQueue given, which must outlive what it made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/asio_queue.h"
#include "phone/message_socket.h"

namespace tavlio {

struct WsClientOptions {
  std::string caFile;          // trusted besides the system's CAs; empty: none
  double connectSeconds = 20;  // resolve, connect, TLS and upgrade
  size_t maxMessage = 4 * 1024 * 1024;
};

std::unique_ptr<MessageSocket> makeWsClient(AsioQueue& queue, WsClientOptions options);

struct HttpAnswer {
  int status = 0;  // 0: no answer (error says why)
  std::string body;
  std::string error;
};

// One request (GET or POST with a JSON body) to an http:// or https:// URL.
void httpRequest(AsioQueue& queue,
                 const WsClientOptions& options,
                 const std::string& method,
                 const std::string& url,
                 const std::string& body,
                 std::function<void(HttpAnswer)> done);

}  // namespace tavlio
