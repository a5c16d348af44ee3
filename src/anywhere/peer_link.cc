/*
 * Turns WebRTC callbacks into a byte stream and ties the lifetimes of channel, link and connection
 * together. A channel reported by the connection is wrapped by the link and handed out through
 * onChannelStream; from then on its messages go to onData, while send() fills the channel's buffer
 * and drain() settles completions as that buffer empties. The stream and the callbacks installed
 * here hold only weak pointers, so whoever receives a link or stream has to keep it alive. Ending
 * runs from stream to link to connection, and closed_ and finished_ let each stage run once.
 */
#include "anywhere/peer_link.h"

#include <algorithm>

namespace tavlio {

std::shared_ptr<PeerLink> PeerLink::create(PeerConnectionFactory& factory,
                                           const std::vector<IceServer>& servers,
                                           std::shared_ptr<SerialQueue> queue) {
  auto connection = factory.create(servers, queue);
  if (!connection)
    return nullptr;
  // make_shared cannot reach the private constructor, hence the plain new. wire() is a separate
  // step because weak_from_this() is empty until a shared_ptr owns the link.
  std::shared_ptr<PeerLink> link(new PeerLink(std::move(connection), std::move(queue)));
  link->wire();
  return link;
}

PeerLink::PeerLink(std::unique_ptr<PeerConnection> connection, std::shared_ptr<SerialQueue> queue)
    : queue_(std::move(queue)), connection_(std::move(connection)) {}

PeerLink::~PeerLink() {
  close();
}

void PeerLink::wire() {
  // The link owns the connection, so a strong pointer captured in the connection's callbacks would
  // form a cycle and the destructor would never run.
  std::weak_ptr<PeerLink> weak = weak_from_this();
  connection_->onLocalCandidate = [weak](IceCandidate candidate) {
    auto l = weak.lock();
    if (l && !l->closed_ && l->onCandidate)
      l->onCandidate(std::move(candidate));
  };
  connection_->onIceState = [weak](IceConnectionState state) {
    if (auto l = weak.lock())
      l->iceState(state);
  };
  connection_->onDataChannel = [weak](std::shared_ptr<DataChannel> channel) {
    if (auto l = weak.lock())
      l->channelOpened(std::move(channel));
  };
}

void PeerLink::iceState(IceConnectionState state) {
  // Disconnected may recover by itself; only failed and closed end the link.
  if (state != IceConnectionState::failed && state != IceConnectionState::closed)
    return;
  if (!closed_ && onFailed)
    onFailed();
}

void PeerLink::channelOpened(std::shared_ptr<DataChannel> channel) {
  if (closed_) {
    channel->close();
    return;
  }
  // create() replaces this link's onFailed, so from here on an ICE failure ends the stream instead
  // of reaching the handler set before.
  auto stream = DataChannelStream::create(std::move(channel), shared_from_this(), queue_);
  if (onChannelStream)
    onChannelStream(stream);
  else
    stream->finish(std::nullopt);
}

void PeerLink::accept(const std::string& offerSdp,
                      std::function<void(std::optional<std::string>)> done) {
  if (closed_) {
    // Posted rather than called, so that the caller's done does not run inside accept().
    queue_->async([done = std::move(done)] { done(std::nullopt); });
    return;
  }
  std::weak_ptr<PeerLink> weak = weak_from_this();
  // Both the outer and the nested callback need done; sharing one function object lets whichever
  // finishes the exchange call it.
  auto shared = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
  connection_->setRemoteDescription(SdpKind::offer, offerSdp, [weak, shared](bool applied) {
    auto l = weak.lock();
    if (!applied || !l || l->closed_) {
      (*shared)(std::nullopt);
      return;
    }
    // From this point addCandidate() passes candidates straight on. The early ones are moved to a
    // local list first, so a candidate added during the loop cannot disturb the iteration, and
    // they are applied before the answer is requested.
    l->hasRemoteDescription_ = true;
    auto pending = std::move(l->pending_);
    l->pending_.clear();
    for (const auto& c : pending)
      l->connection_->addIceCandidate(c);
    l->connection_->createAnswer([weak, shared](std::optional<std::string> answer) {
      auto link = weak.lock();
      // The link can be closed while the answer is being made; the answer is then dropped and
      // reported as a failure.
      if (!link || link->closed_) {
        (*shared)(std::nullopt);
        return;
      }
      (*shared)(std::move(answer));
    });
  });
}

void PeerLink::addCandidate(IceCandidate candidate) {
  if (closed_)
    return;
  // WebRTC rejects a remote candidate while there is no remote description, so early ones wait for
  // accept() to apply the offer.
  if (!hasRemoteDescription_) {
    pending_.push_back(std::move(candidate));
    return;
  }
  connection_->addIceCandidate(candidate);
}

void PeerLink::close() {
  if (closed_)
    return;
  // Set before the connection is closed, so that a closed state or a late candidate reported
  // during the close finds the link closed and is not passed on.
  closed_ = true;
  pending_.clear();
  if (connection_)
    connection_->close();
}

// DataChannelStream

std::shared_ptr<DataChannelStream> DataChannelStream::create(std::shared_ptr<DataChannel> channel,
                                                             const std::shared_ptr<PeerLink>& link,
                                                             std::shared_ptr<SerialQueue> queue) {
  std::shared_ptr<DataChannelStream> stream(
      new DataChannelStream(std::move(channel), link, std::move(queue)));
  std::weak_ptr<DataChannelStream> weak = stream;
  link->onFailed = [weak] {
    if (auto s = weak.lock())
      s->finish(AnywhereError::timedOut);
  };
  stream->channel_->onState = [weak](DataChannelState state) {
    auto s = weak.lock();
    if (!s)
      return;
    if (state == DataChannelState::closing || state == DataChannelState::closed)
      s->finish(std::nullopt);
    else if (state == DataChannelState::open)
      s->announceReady();
  };
  stream->channel_->onMessage = [weak](Bytes message) {
    auto s = weak.lock();
    // A message that comes while onData is unset is dropped, so the owner has to install it before
    // data can arrive.
    if (s && !s->finished_ && !message.empty() && s->onData)
      s->onData(std::move(message));
  };
  stream->channel_->onBufferedAmountLow = [weak] {
    if (auto s = weak.lock())
      s->drain();
  };
  return stream;
}

DataChannelStream::DataChannelStream(std::shared_ptr<DataChannel> channel,
                                     std::weak_ptr<PeerLink> link,
                                     std::shared_ptr<SerialQueue> queue)
    : channel_(std::move(channel)), link_(std::move(link)), queue_(std::move(queue)) {}

DataChannelStream::~DataChannelStream() {
  if (drainWork_)
    drainWork_->cancel();
  // finish() cannot be used here, because shared_from_this() throws once the last owner is gone.
  // The channel and link are closed directly, and neither waiting completions nor onClose run on
  // this path.
  if (!finished_) {
    channel_->onState = nullptr;
    channel_->onMessage = nullptr;
    channel_->onBufferedAmountLow = nullptr;
    channel_->close();
    if (auto link = link_.lock())
      link->close();
  }
}

void DataChannelStream::start() {
  announceReady();
}

// Reached both from start() and from the channel's open state, since either may come first; the
// flag keeps onReady to one call.
void DataChannelStream::announceReady() {
  if (channel_->state() != DataChannelState::open || announcedReady_ || finished_)
    return;
  announcedReady_ = true;
  if (onReady)
    onReady();
}

void DataChannelStream::send(Bytes data,
                             std::function<void(std::optional<StreamError>)> completion) {
  if (finished_) {
    if (completion)
      completion(streamError(AnywhereError::unreachable));
    return;
  }
  // For example, 150000 bytes go out as 65536, 65536 and 18928.
  for (size_t at = 0; at < data.size(); at += kDataChannelPiece) {
    size_t n = std::min(kDataChannelPiece, data.size() - at);
    // This send has not joined waiting_ yet, so its completion is called here; finish() then fails
    // the older ones.
    if (!channel_->send(ByteView(data.data() + at, n))) {
      if (completion)
        completion(streamError(AnywhereError::unreachable));
      finish(AnywhereError::unreachable);
      return;
    }
  }
  // Each entry stores the running total at its last byte, so entries stay in ascending order. An
  // empty send gets the same end as the one before it and completes right after it.
  queuedBytes_ += data.size();
  waiting_.push_back({queuedBytes_, std::move(completion)});
  drain();
}

void DataChannelStream::drain() {
  if (finished_)
    return;
  // Bytes handed over minus bytes still buffered. With sends of 100000 and 50000 the ends are
  // 100000 and 150000; at 60000 buffered, sent is 90000 and nothing completes, at 50000 it is
  // 100000 and the first does. The min keeps the unsigned subtraction from wrapping.
  uint64_t sent = queuedBytes_ - std::min<uint64_t>(channel_->bufferedAmount(), queuedBytes_);
  while (!waiting_.empty() && waiting_.front().end <= sent) {
    // Taken out of the queue before it is called, because a completion may call send() or close(),
    // which change waiting_.
    auto completion = std::move(waiting_.front().completion);
    waiting_.pop_front();
    if (completion)
      completion(std::nullopt);
    if (finished_)
      return;  // a completion ended the stream
  }
  if (!waiting_.empty() && !drainScheduled_) {
    drainScheduled_ = true;
    std::weak_ptr<DataChannelStream> weak = weak_from_this();
    drainWork_ = queue_->after(kDrainRecheck, [weak] {
      if (auto s = weak.lock()) {
        // Cleared before drain() so that it can arm the next recheck; otherwise polling would stop
        // after one round.
        s->drainScheduled_ = false;
        s->drain();
      }
    });
  }
}

void DataChannelStream::close() {
  finish(std::nullopt);
}

void DataChannelStream::finish(std::optional<AnywhereError> error) {
  if (finished_)
    return;
  // Set before any callback runs: a completion that calls close() returns at once, and one that
  // calls send() gets unreachable.
  finished_ = true;
  if (drainWork_)
    drainWork_->cancel();
  auto waiting = std::move(waiting_);
  waiting_.clear();
  StreamError failure = streamError(error.value_or(AnywhereError::unreachable));
  for (auto& w : waiting)
    if (w.completion)
      w.completion(failure);
  // Detached before closing, so the channel's own closing state does not come back into this
  // stream.
  channel_->onState = nullptr;
  channel_->onMessage = nullptr;
  channel_->onBufferedAmountLow = nullptr;
  channel_->close();
  if (auto link = link_.lock())
    link->close();
  auto self = shared_from_this();  // the callbacks below may drop the last owner
  if (auto f = std::move(onFinish))
    f();
  if (auto c = std::move(onClose)) {
    if (error)
      c(streamError(*error));
    else
      c(std::nullopt);
  }
}

}  // namespace tavlio
