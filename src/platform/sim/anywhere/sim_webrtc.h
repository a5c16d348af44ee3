// The simulated WebRTC stack: peer connections whose negotiation the test decides (refuse the
// offer, give no answer), whose events the test raises (a local candidate, an ICE state, a data
// channel opened by the phone) and whose channels record what was sent and report the buffered
// amount the test sets. Events reach the code under test on the connection's queue.
// Single-threaded: the test's thread and the simulated queues.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/webrtc.h"

namespace tavlio {

class SimDataChannel : public DataChannel, public std::enable_shared_from_this<SimDataChannel> {
 public:
  SimDataChannel(std::string label, std::shared_ptr<SerialQueue> queue);

  DataChannelState state() const override { return state_; }
  uint64_t bufferedAmount() const override { return buffered; }
  bool send(ByteView message) override;
  void close() override;

  // Knobs.
  void setState(DataChannelState state);  // and reports it
  void receive(Bytes message);
  // Sets the buffered amount and reports that it went down.
  void drainTo(uint64_t amount);
  uint64_t buffered = 0;       // every sent byte adds to it until drainTo()
  bool refuseSends = false;

  // What the code under test did.
  const std::string label;
  std::vector<Bytes> sent;
  bool closed = false;

 private:
  std::shared_ptr<SerialQueue> queue_;
  DataChannelState state_ = DataChannelState::open;
};

class SimPeerConnection : public PeerConnection,
                          public std::enable_shared_from_this<SimPeerConnection> {
 public:
  SimPeerConnection(std::vector<IceServer> servers, std::shared_ptr<SerialQueue> queue);

  void setRemoteDescription(SdpKind kind,
                            const std::string& sdp,
                            std::function<void(bool)> done) override;
  void createAnswer(std::function<void(std::optional<std::string>)> done) override;
  void createOffer(std::function<void(std::optional<std::string>)> done) override;
  void addIceCandidate(const IceCandidate& candidate) override;
  std::shared_ptr<DataChannel> createDataChannel(const std::string& label) override;
  void close() override;

  // Knobs.
  bool refuseRemoteDescription = false;
  bool refuseAnswer = false;
  void localCandidate(IceCandidate candidate);
  void iceState(IceConnectionState state);
  // The phone opens a channel; returns it for the test to drive.
  std::shared_ptr<SimDataChannel> openChannel(std::string label = "tavlio");

  // What the code under test did.
  const std::vector<IceServer> servers;
  std::optional<std::string> remoteSdp;
  std::optional<std::string> answerSdp;
  // Each candidate added, and whether the remote description was set by then.
  struct Added {
    IceCandidate candidate;
    bool afterRemoteDescription;
  };
  std::vector<Added> added;
  std::vector<std::shared_ptr<SimDataChannel>> channels;
  bool closed = false;

 private:
  std::shared_ptr<SerialQueue> queue_;
};

class SimPeerConnectionFactory : public PeerConnectionFactory {
 public:
  std::unique_ptr<PeerConnection> create(const std::vector<IceServer>& servers,
                                         std::shared_ptr<SerialQueue> queue) override;
  bool refuse = false;
  // Given to each new connection.
  bool refuseRemoteDescriptions = false;
  bool refuseAnswers = false;
  // Every connection made, in order (kept alive here for inspection).
  std::vector<std::shared_ptr<SimPeerConnection>> connections;
  std::shared_ptr<SimPeerConnection> last() const {
    return connections.empty() ? nullptr : connections.back();
  }
};

}  // namespace tavlio
