/*
 * Plays a WebRTC connection in memory. SimPeerConnectionFactory::create() makes a
 * SimPeerConnection, keeps a shared reference for the test and hands the code under test an
 * OwnedConnection that passes calls inward and events outward. Calls change the recorded state at
 * once, while completions and events are posted to the connection's queue. Posted events hold a
 * weak reference and check `closed` and the handler only when they run, so closing an object
 * silences what is still queued.
 */
#include "platform/sim/anywhere/sim_webrtc.h"

namespace tavlio {
namespace {

// The code under test owns its connection alone; the factory keeps the simulated one too.
class OwnedConnection : public PeerConnection {
 public:
  // The inner handlers look up the outer ones at each event, so the code under test may set or
  // replace its handlers after creation.
  explicit OwnedConnection(std::shared_ptr<SimPeerConnection> inner) : inner_(std::move(inner)) {
    inner_->onLocalCandidate = [this](IceCandidate c) {
      if (onLocalCandidate)
        onLocalCandidate(std::move(c));
    };
    inner_->onIceState = [this](IceConnectionState s) {
      if (onIceState)
        onIceState(s);
    };
    inner_->onDataChannel = [this](std::shared_ptr<DataChannel> c) {
      if (onDataChannel)
        onDataChannel(std::move(c));
    };
  }
  // The factory's list can keep the inner connection alive after this wrapper is gone. Its
  // handlers capture `this`, so they must be cleared here or a later event would reach a destroyed
  // object.
  ~OwnedConnection() override {
    inner_->onLocalCandidate = nullptr;
    inner_->onIceState = nullptr;
    inner_->onDataChannel = nullptr;
    inner_->close();
  }
  void setRemoteDescription(SdpKind kind,
                            const std::string& sdp,
                            std::function<void(bool)> done) override {
    inner_->setRemoteDescription(kind, sdp, std::move(done));
  }
  void createAnswer(std::function<void(std::optional<std::string>)> done) override {
    inner_->createAnswer(std::move(done));
  }
  void createOffer(std::function<void(std::optional<std::string>)> done) override {
    inner_->createOffer(std::move(done));
  }
  void addIceCandidate(const IceCandidate& candidate) override {
    inner_->addIceCandidate(candidate);
  }
  std::shared_ptr<DataChannel> createDataChannel(const std::string& label) override {
    return inner_->createDataChannel(label);
  }
  void close() override { inner_->close(); }

 private:
  std::shared_ptr<SimPeerConnection> inner_;
};

}  // namespace

SimDataChannel::SimDataChannel(std::string l, std::shared_ptr<SerialQueue> queue)
    : label(std::move(l)), queue_(std::move(queue)) {}

// A refused message leaves `sent` and `buffered` untouched. Sending 100 and then 50 bytes makes
// `buffered` 150, and it stays there until drainTo() sets it.
bool SimDataChannel::send(ByteView message) {
  if (closed || refuseSends || state_ != DataChannelState::open)
    return false;
  sent.emplace_back(message.begin(), message.end());
  buffered += message.size();
  return true;
}

// Reports no state change and leaves state_ as it was, which is why send() tests `closed` as well
// as the state.
void SimDataChannel::close() {
  closed = true;
  onState = nullptr;
  onMessage = nullptr;
  onBufferedAmountLow = nullptr;
}

// state() changes at once, but each report carries its own value: two calls before the queue runs
// give two reports in order, while state() already shows the second.
void SimDataChannel::setState(DataChannelState state) {
  state_ = state;
  queue_->async([weak = weak_from_this(), state] {
    auto c = weak.lock();
    if (c && !c->closed && c->onState)
      c->onState(state);
  });
}

void SimDataChannel::receive(Bytes message) {
  queue_->async([weak = weak_from_this(), message] {
    auto c = weak.lock();
    if (c && !c->closed && c->onMessage)
      c->onMessage(message);
  });
}

void SimDataChannel::drainTo(uint64_t amount) {
  buffered = amount;
  queue_->async([weak = weak_from_this()] {
    auto c = weak.lock();
    if (c && !c->closed && c->onBufferedAmountLow)
      c->onBufferedAmountLow();
  });
}

SimPeerConnection::SimPeerConnection(std::vector<IceServer> s, std::shared_ptr<SerialQueue> queue)
    : servers(std::move(s)), queue_(std::move(queue)) {}

void SimPeerConnection::setRemoteDescription(SdpKind,
                                             const std::string& sdp,
                                             std::function<void(bool)> done) {
  // The outcome is fixed at the call, not when the queue runs, so a close() in between still
  // reports true. A refusal keeps the earlier remoteSdp.
  bool ok = !refuseRemoteDescription && !closed;
  if (ok)
    remoteSdp = sdp;
  queue_->async([done, ok] { done(ok); });
}

// Needs an accepted remote description first: after "x" the answer is "answer to x". Otherwise
// `done` gets nullopt, and answerSdp is reset to match.
void SimPeerConnection::createAnswer(std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> answer;
  if (!refuseAnswer && !closed && remoteSdp)
    answer = "answer to " + *remoteSdp;
  answerSdp = answer;
  queue_->async([done, answer] { done(answer); });
}

void SimPeerConnection::createOffer(std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> offer;
  if (!closed)
    offer = "simulated offer";
  queue_->async([done, offer] { done(offer); });
}

void SimPeerConnection::addIceCandidate(const IceCandidate& candidate) {
  // Records the order of calls, so a test can tell candidates added too early from those added
  // after the remote description.
  added.push_back({candidate, remoteSdp.has_value()});
}

// The channel starts in the open state and is not announced through onDataChannel; the test finds
// it in `channels`.
std::shared_ptr<DataChannel> SimPeerConnection::createDataChannel(const std::string& label) {
  auto c = std::make_shared<SimDataChannel>(label, queue_);
  channels.push_back(c);
  return c;
}

void SimPeerConnection::close() {
  if (closed)
    return;
  closed = true;
  for (auto& c : channels)
    c->close();
}

void SimPeerConnection::localCandidate(IceCandidate candidate) {
  queue_->async([weak = weak_from_this(), candidate] {
    auto p = weak.lock();
    if (p && !p->closed && p->onLocalCandidate)
      p->onLocalCandidate(candidate);
  });
}

void SimPeerConnection::iceState(IceConnectionState state) {
  queue_->async([weak = weak_from_this(), state] {
    auto p = weak.lock();
    if (p && !p->closed && p->onIceState)
      p->onIceState(state);
  });
}

// Returns before the code under test has heard of the channel. The queued task shares ownership of
// it, and a message the test sends right away is queued behind the announcement.
std::shared_ptr<SimDataChannel> SimPeerConnection::openChannel(std::string label) {
  auto c = std::make_shared<SimDataChannel>(std::move(label), queue_);
  channels.push_back(c);
  queue_->async([weak = weak_from_this(), c] {
    auto p = weak.lock();
    if (p && !p->closed && p->onDataChannel)
      p->onDataChannel(c);
  });
  return c;
}

std::unique_ptr<PeerConnection> SimPeerConnectionFactory::create(
    const std::vector<IceServer>& servers,
    std::shared_ptr<SerialQueue> queue) {
  if (refuse)
    return nullptr;
  auto c = std::make_shared<SimPeerConnection>(servers, std::move(queue));
  // The refusal knobs are copied at creation, so changing them on the factory later affects only
  // connections made afterwards.
  c->refuseRemoteDescription = refuseRemoteDescriptions;
  c->refuseAnswer = refuseAnswers;
  connections.push_back(c);
  return std::make_unique<OwnedConnection>(c);
}

}  // namespace tavlio
