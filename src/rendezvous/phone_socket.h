// PhoneSocket: a paired phone's signalling socket (/v1/room/ROOM/phone). The service names the
// phone with a peer identifier, says so ({"type":"joined","peer":P}) once the phone can be
// answered, and forwards the phone's offers and candidates to the room's host with that peer.
// {"type":"relay"} opens a relay session: the host is told ({"type":"relay","peer","session"})
// and so is the phone ({"type":"relay","session"}). The socket closes when the host publishes a
// list without this phone, or when the phone sends faster than its budget.
#pragma once

#include <memory>
#include <string>

#include "rendezvous/limits.h"
#include "rendezvous/service_context.h"
#include "rendezvous/web.h"

namespace tavlio::rendezvous {

class PhoneSocket : public WebSocketHandler, public std::enable_shared_from_this<PhoneSocket> {
 public:
  // How long a relay session may wait for its two sides.
  static constexpr int kSessionSeconds = 120;

  PhoneSocket(ServiceContext& context, std::string room, std::string phoneKey);
  ~PhoneSocket() override;

  void opened(std::shared_ptr<WebSocketPeer> peer) override;
  void text(std::string message) override;
  void binary(std::string) override {}
  void closed() override;

 private:
  void openRelay();
  void fromHost(const std::string& message);

  ServiceContext& ctx_;
  std::string room_;
  std::string phoneKey_;
  std::string peerId_ = "p" + randomId();
  std::shared_ptr<WebSocketPeer> peer_;
  Bus::Subscription answers_ = 0;
  Bus::Subscription revocations_ = 0;
  TokenBucket messages_;
  TokenBucket relays_;
  bool closed_ = false;
};

}  // namespace tavlio::rendezvous
