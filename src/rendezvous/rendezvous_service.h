// RendezvousService: the endpoints of the service (docs/rendezvous.md), as a WebApp.
//
//   GET  /healthz                               the instance's state
//   GET  /v1/ice?room&pk&ts[&n]&sig               ICE servers (host or paired phone); 404 offline
//   POST /v1/room/ROOM/phones?pk&ts&sig           the host publishes its paired phones
//   WS   /v1/room/ROOM/mac?pk&ts&sig              the host's signalling socket
//   WS   /v1/room/ROOM/phone?pk&ts&n&sig          a paired phone's signalling socket
//   WS   /v1/relay/ROOM/mac/SESSION?pk&ts&sig     the host's end of a relay session
//   WS   /v1/relay/ROOM/phone/SESSION?pk&ts&n&sig the phone's end
//
// The host signs "kestrow-mac:ROOM:TS" with the key whose room ROOM is; a phone signs
// "kestrow-phone:ROOM:PATH:TS:N" with a key the host has published. On the service's queue.
#pragma once

#include <memory>

#include "rendezvous/service_context.h"
#include "rendezvous/signed_request.h"
#include "rendezvous/web.h"

namespace tavlio::rendezvous {

class RendezvousService : public WebApp {
 public:
  RendezvousService(SerialQueue& queue,
                    const WallClock& clock,
                    Bus& bus,
                    EventLog& log,
                    ServiceConfig config);
  ~RendezvousService() override;

  void request(const WebRequest& request, std::function<void(WebResponse)> respond) override;
  void upgrade(const WebRequest& request, std::function<void(Upgrade)> decide) override;

  const ServiceContext& context() const { return ctx_; }

  static bool isRoom(const std::string& text);
  static bool isSession(const std::string& text);

 private:
  using Refuse = std::function<void(int status, const std::string& reason)>;
  // Host: the signer's key must be the room's. Phone: a key the room's host has published.
  void authorizeHost(const WebRequest& request,
                     const std::string& room,
                     Refuse refuse,
                     std::function<void(SignedBy)> granted);
  void authorizePhone(const WebRequest& request,
                      const std::string& room,
                      Refuse refuse,
                      std::function<void(SignedBy)> granted);
  // Either, by whose room the key is (the ICE endpoint serves both).
  void authorizeEither(const WebRequest& request,
                       const std::string& room,
                       Refuse refuse,
                       std::function<void(SignedBy, bool host)> granted);
  void whenOnline(const std::string& room, Refuse refuse, std::function<void()> online);

  void ice(const WebRequest& request, std::function<void(WebResponse)> respond);
  void publishPhones(const WebRequest& request,
                     const std::string& room,
                     std::function<void(WebResponse)> respond);
  void relay(const WebRequest& request,
             const std::string& room,
             const std::string& side,
             const std::string& session,
             std::function<void(Upgrade)> decide);
  void refused(const WebRequest& request, int status, const std::string& reason);

  ServiceContext ctx_;
  SignedRequestVerifier verifier_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tavlio::rendezvous
