// WebRTC on GStreamer's webrtcbin through its C API: libnice for ICE, SCTP data channels, no
// media. One pipeline with one webrtcbin per peer connection. Serves both sides of a link: the
// host answers offers and takes the channels the phone opens; the phone (tavlio-phone) creates
// a channel, makes the offer and applies the answer. GStreamer's threads only capture what
// they are given and hand it to the connection's queue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/webrtc.h"

namespace tavlio {

struct GstWebRtcOptions {
  // The only local addresses ICE gathers on; empty: every interface. libnice leaves loopback out
  // unless it is named here ("127.0.0.1"), so tests on one machine name it.
  std::vector<std::string> localAddresses;
};

class GstPeerConnectionFactory : public PeerConnectionFactory {
 public:
  // Initialises GStreamer once; null when webrtcbin is not installed.
  static std::shared_ptr<GstPeerConnectionFactory> create(GstWebRtcOptions options = {});
  std::unique_ptr<PeerConnection> create(const std::vector<IceServer>& servers,
                                         std::shared_ptr<SerialQueue> queue) override;

 private:
  explicit GstPeerConnectionFactory(GstWebRtcOptions options) : options_(std::move(options)) {}
  GstWebRtcOptions options_;
};

// webrtcbin's form of an ICE server: "stun://host:port", "turn://user:pass@host:port?..."
// ("turns://" likewise); empty for a URL it cannot take.
std::string gstIceServerUrl(const std::string& url,
                            const std::optional<std::string>& username,
                            const std::optional<std::string>& credential);
// The "a=mid:" values of an SDP text, in m-line order.
std::vector<std::string> sdpMids(const std::string& sdp);

}  // namespace tavlio
