// RelayEnd: one side ("mac" or "phone") of a relay session (/v1/relay/ROOM/SIDE/SESSION). The
// two sides find each other through their bus channels, wherever each is connected; once both
// are there each client is sent "ready". Binary messages then go to the other side, and so do
// the clients' "ack:N" texts; "ping" is taken and dropped. A side that has sent more than the
// window beyond what the other end acknowledged is not read until acknowledgements catch up, so
// a slow reader holds back its writer rather than filling the service. When one side goes the
// other is closed; a side alone for the pairing time is closed too.
//
// Messages between the two sides: "H" (here; answer "A"), "A" (here too), "D" + data, "T" + an
// acknowledgement text, "C" (gone).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rendezvous/service_context.h"
#include "rendezvous/web.h"

namespace tavlio::rendezvous {

class RelayEnd : public WebSocketHandler, public std::enable_shared_from_this<RelayEnd> {
 public:
  RelayEnd(ServiceContext& context, std::string room, std::string session, std::string side);
  ~RelayEnd() override;

  void opened(std::shared_ptr<WebSocketPeer> peer) override;
  void text(std::string message) override;
  void binary(std::string message) override;
  void closed() override;

  // "ack:" and a decimal count, as the two ends send them; nothing for anything else.
  static std::optional<int64_t> parseAck(const std::string& text);

 private:
  void fromOtherSide(const std::string& message);
  void becomeReady();
  void updateReading();
  std::string otherChannel() const;

  ServiceContext& ctx_;
  std::string room_;
  std::string session_;
  std::string side_;
  std::shared_ptr<WebSocketPeer> peer_;
  Bus::Subscription subscription_ = 0;
  WorkHandle pairingTimer_;
  bool otherHere_ = false;
  bool ready_ = false;
  bool reading_ = true;
  bool closed_ = false;
  int64_t forwarded_ = 0;   // bytes of our client sent on to the other side
  int64_t otherAcked_ = 0;  // of those, what the other end has acknowledged
};

}  // namespace tavlio::rendezvous
