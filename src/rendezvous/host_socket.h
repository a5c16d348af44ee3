// HostSocket: a host's signalling socket (/v1/room/ROOM/mac). It marks the room online while
// open, takes over from an older socket of the same room (on any instance), hands the host the
// signals phones send to the room, and forwards the host's answers and candidates to the phone
// socket named by their "peer". Answers "ping" with "pong".
#pragma once

#include <memory>
#include <string>

#include "rendezvous/service_context.h"
#include "rendezvous/web.h"

namespace tavlio::rendezvous {

class HostSocket : public WebSocketHandler, public std::enable_shared_from_this<HostSocket> {
 public:
  static constexpr int kOnlineSeconds = 60;  // the mark's life; refreshed every 20 s

  HostSocket(ServiceContext& context, std::string room);
  ~HostSocket() override;

  void opened(std::shared_ptr<WebSocketPeer> peer) override;
  void text(std::string message) override;
  void binary(std::string) override {}
  void closed() override;

 private:
  void markOnline();

  ServiceContext& ctx_;
  std::string room_;
  std::string connection_ = randomId();
  std::shared_ptr<WebSocketPeer> peer_;
  Bus::Subscription signals_ = 0;
  Bus::Subscription control_ = 0;
  std::unique_ptr<RepeatingTimer> refresh_;
  bool superseded_ = false;
  bool closed_ = false;
};

}  // namespace tavlio::rendezvous
