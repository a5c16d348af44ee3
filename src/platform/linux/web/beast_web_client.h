// The WebClient on Boost.Beast over OpenSSL: HTTPS GETs and secure WebSockets, always verified
// (the certificate chain against the system's CAs and, when given, one extra CA file; the
// certificate's name against the URL's host, DNS name or IP address). The network work runs on
// the client's own thread; each callback is handed to the queue the call names. Plain http and
// ws URLs are refused.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/web_client.h"

namespace tavlio {

class BeastWebClient : public WebClient {
 public:
  // An error when the CA file cannot be read.
  static Result<std::shared_ptr<BeastWebClient>> create(const std::string& extraCaFile);
  ~BeastWebClient() override;

  void get(const std::string& url,
           double timeout,
           std::shared_ptr<SerialQueue> queue,
           std::function<void(Result<HttpResponse, WebError>)> done) override;
  std::unique_ptr<WebSocket> webSocket(const std::string& url,
                                       WebSocketOptions options,
                                       std::shared_ptr<SerialQueue> queue) override;

  struct Impl;

 private:
  explicit BeastWebClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The parts of an https or wss URL; nullopt for anything else (user information included).
struct SecureUrl {
  std::string host;  // without brackets for IPv6
  std::string port;
  std::string target;  // path and query, at least "/"
};
std::optional<SecureUrl> parseSecureUrl(const std::string& url);

}  // namespace tavlio
