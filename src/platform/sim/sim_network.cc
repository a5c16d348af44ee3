/*
 * Simulates a network in memory. A link joins two byte streams, host and phone, each with its own
 * queue: sending posts the data to the peer's queue and the completion to the sender's, and data
 * that arrives before an end has started waits in its inbox. A started listener registers with its
 * factory, and connecting builds a link to the newest one, hands it the host end and returns the
 * phone end.
 */
#include "platform/sim/sim_network.h"

#include <algorithm>

namespace tavlio {

// ---- SimStream: one end of a SimLink ----

class SimStream : public ByteStream {
 public:
  SimStream(std::shared_ptr<SimLink> link, SimLink::Side side, bool remote)
      : link_(std::move(link)), side_(side), remote_(remote) {
    // The link keeps only a raw pointer to the stream while the stream owns the link, so there is
    // no ownership cycle. The destructor must detach to clear that pointer.
    link_->ends_[side_].stream = this;
  }
  ~SimStream() override { link_->detach(side_); }

  bool isRemote() const override { return remote_; }
  void start() override { link_->start(side_); }
  void send(Bytes data, std::function<void(std::optional<StreamError>)> completion) override {
    link_->send(side_, std::move(data), std::move(completion));
  }
  void close() override { link_->finish(side_, std::nullopt, true); }
  std::string peerDescription() const override {
    return side_ == SimLink::host ? "sim-phone" : "sim-host";
  }

 private:
  std::shared_ptr<SimLink> link_;
  SimLink::Side side_;
  bool remote_;
};

namespace {

SimLink::Side other(SimLink::Side side) {
  return side == SimLink::host ? SimLink::phone : SimLink::host;
}

}  // namespace

std::shared_ptr<SimLink> SimLink::create(std::shared_ptr<SerialQueue> hostQueue,
                                         std::shared_ptr<SerialQueue> phoneQueue,
                                         bool remote) {
  std::shared_ptr<SimLink> link(new SimLink());
  link->ends_[host].queue = std::move(hostQueue);
  link->ends_[phone].queue = std::move(phoneQueue);
  link->remote_ = remote;
  return link;
}

std::unique_ptr<ByteStream> SimLink::takeEnd(Side side) {
  // Each end can be taken once; the mark stays set even after the stream is destroyed.
  if (ends_[side].taken)
    return nullptr;
  ends_[side].taken = true;
  // Only the host end of a remote link reports isRemote; the phone end is just a transport.
  return std::make_unique<SimStream>(shared_from_this(), side, remote_ && side == host);
}

void SimLink::start(Side side) {
  End& end = ends_[side];
  if (end.started || end.finished)
    return;
  end.started = true;
  // The queued task holds the link weakly, so pending work does not keep it alive once its owners
  // let go.
  std::weak_ptr<SimLink> weak = weak_from_this();
  end.queue->async([weak, side] {
    auto self = weak.lock();
    if (!self)
      return;
    End& e = self->ends_[side];
    if (e.finished || !e.stream)
      return;
    if (e.stream->onReady)
      e.stream->onReady();
    // The conditions are checked again on each pass because a callback may close or destroy the
    // stream, which clears the inbox or the stream pointer.
    while (!e.inbox.empty() && !e.finished && e.stream) {
      Bytes data = std::move(e.inbox.front());
      e.inbox.pop_front();
      if (e.stream->onData)
        e.stream->onData(std::move(data));
    }
  });
}

void SimLink::send(Side side, Bytes data, std::function<void(std::optional<StreamError>)> done) {
  End& me = ends_[side];
  if (me.finished) {
    if (done)
      me.queue->async([done] { done(StreamError{"The connection is closed."}); });
    return;
  }
  // Bytes are counted when the send is accepted, whether or not the peer ever reads them.
  me.bytesSent += data.size();
  std::weak_ptr<SimLink> weak = weak_from_this();
  Side to = other(side);
  ends_[to].queue->async([weak, to, data = std::move(data)]() mutable {
    if (auto self = weak.lock())
      self->deliver(to, std::move(data));
  });
  if (!done)
    return;
  // Holding delays only the completion; the data is already on its way to the peer.
  if (me.hold) {
    me.held.push_back(std::move(done));
    return;
  }
  me.queue->async([done] { done(std::nullopt); });
}

void SimLink::deliver(Side side, Bytes data) {
  End& end = ends_[side];
  // Empty data is dropped here, although its sender still gets a successful completion.
  if (end.finished || data.empty())
    return;
  if (!end.started || !end.stream) {
    end.inbox.push_back(std::move(data));
    return;
  }
  if (end.stream->onData)
    end.stream->onData(std::move(data));
}

void SimLink::finish(Side side, std::optional<StreamError> error, bool tellPeer) {
  End& end = ends_[side];
  if (end.finished)
    return;
  // Set before any callback runs, so closing again from inside one returns at once and onClose is
  // reported a single time.
  end.finished = true;
  end.inbox.clear();
  // Completions still held at this point fail, each through the end's queue, while onClose below
  // runs inline.
  auto held = std::move(end.held);
  end.held.clear();
  for (auto& done : held)
    end.queue->async([done] { done(StreamError{"The connection is closed."}); });
  if (tellPeer) {
    std::weak_ptr<SimLink> weak = weak_from_this();
    Side peer = other(side);
    ends_[peer].queue->async([weak, peer] {
      // The peer finishes without an error, even when this side failed, and passes false so that
      // the close is not echoed back.
      if (auto self = weak.lock())
        self->finish(peer, std::nullopt, false);
    });
  }
  if (end.stream && end.stream->onClose) {
    // Called through a copy because the handler may destroy the stream, and its onClose member
    // with it.
    auto onClose = end.stream->onClose;
    onClose(error);
  }
}

void SimLink::detach(Side side) {
  End& end = ends_[side];
  // Cleared before finishing, so onClose is not called on a stream that is being destroyed; the
  // peer is still told.
  end.stream = nullptr;
  if (!end.finished)
    finish(side, std::nullopt, true);
}

void SimLink::holdCompletions(Side side, bool hold) {
  ends_[side].hold = hold;
  if (!hold)
    releaseCompletions(side);
}

void SimLink::releaseCompletions(Side side) {
  End& end = ends_[side];
  auto held = std::move(end.held);
  end.held.clear();
  for (auto& done : held)
    end.queue->async([done] { done(std::nullopt); });
}

void SimLink::fail(Side side, std::string message) {
  finish(side, StreamError{std::move(message)}, true);
}

// ---- SimListener ----

class SimListener : public NetworkListener {
 public:
  SimListener(SimListenerFactory& factory, uint16_t port, std::shared_ptr<SerialQueue> queue)
      : factory_(factory), port_(port), queue_(std::move(queue)) {}
  // Queued tasks capture a raw pointer to the listener and check the shared flag before touching
  // it. The factory must outlive the listener, since unregistering goes through it.
  ~SimListener() override {
    *alive_ = false;
    unregister();
  }

  void start() override {
    if (started_ || cancelled_)
      return;
    started_ = true;
    // Registered before the ready state is reported, so a connection can be made as soon as start
    // returns.
    factory_.listeners_.push_back(this);
    auto alive = alive_;
    queue_->async([this, alive] {
      if (*alive && !cancelled_ && onState)
        onState(State::ready, "");
    });
  }
  void cancel() override {
    if (cancelled_)
      return;
    cancelled_ = true;
    unregister();
  }
  uint16_t port() const override { return port_; }

  void fail(const std::string& message) {
    // Removed at once, so later connections go to another listener or find none, even before the
    // failure is reported.
    unregister();
    auto alive = alive_;
    queue_->async([this, alive, message] {
      if (*alive && onState)
        onState(State::failed, message);
    });
  }
  void deliver(std::unique_ptr<ByteStream> stream) {
    auto alive = alive_;
    // A shared holder makes the task copyable, which capturing the unique pointer would prevent.
    // If the listener is gone or cancelled, the stream dies with the task and the phone end is
    // told of the close.
    auto shared = std::make_shared<std::unique_ptr<ByteStream>>(std::move(stream));
    queue_->async([this, alive, shared] {
      if (*alive && !cancelled_ && onConnection)
        onConnection(std::move(*shared));
    });
  }
  const std::shared_ptr<SerialQueue>& queue() const { return queue_; }

 private:
  void unregister() {
    auto& list = factory_.listeners_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  SimListenerFactory& factory_;
  uint16_t port_;
  std::shared_ptr<SerialQueue> queue_;
  bool started_ = false;
  bool cancelled_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

Result<std::unique_ptr<NetworkListener>> SimListenerFactory::listen(
    uint16_t port,
    std::shared_ptr<SerialQueue> queue) {
  if (port != 0 && takenPorts.count(port))
    return unexpected(std::string("Address already in use"));
  if (port == 0) {
    if (refuseEphemeral)
      return unexpected(std::string("No port is available"));
    // Skips ports marked as taken: with the counter at 50000 and ports 50000 and 50001 taken, the
    // listener gets 50002 and the counter moves to 50003.
    while (takenPorts.count(nextEphemeral_))
      ++nextEphemeral_;
    port = nextEphemeral_++;
  }
  ++made_;
  return std::unique_ptr<NetworkListener>(std::make_unique<SimListener>(*this, port, queue));
}

bool SimListenerFactory::hasActiveListener() const {
  return !listeners_.empty();
}

std::optional<uint16_t> SimListenerFactory::activePort() const {
  if (listeners_.empty())
    return std::nullopt;
  return listeners_.back()->port();
}

void SimListenerFactory::failActiveListener(const std::string& message) {
  if (!listeners_.empty())
    listeners_.back()->fail(message);
}

std::optional<SimListenerFactory::Connection> SimListenerFactory::connect(
    std::shared_ptr<SerialQueue> phoneQueue) {
  if (listeners_.empty())
    return std::nullopt;
  SimListener* listener = listeners_.back();
  auto link = SimLink::create(listener->queue(), std::move(phoneQueue));
  // The host end arrives through the listener's queue, so the phone may send before the host has
  // it; that data waits in the inbox until the host end starts.
  listener->deliver(link->takeEnd(SimLink::host));
  return Connection{link->takeEnd(SimLink::phone), link};
}

}  // namespace tavlio
