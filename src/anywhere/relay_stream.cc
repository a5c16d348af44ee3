/*
 * Carries a byte stream over one WebSocket, with text messages for control and binary ones for
 * data. start() opens the socket; "ready" allows sending and receiving, and "ack:N" moves the
 * count that completes sends. Each send is shared between the write callbacks and waiting_, so
 * either settle() or acknowledged() may complete it, and its done flag keeps that to once. Refused
 * sockets, socket ends and local closes all go through closeWith().
 */
#include "anywhere/relay_stream.h"

#include <algorithm>
#include <charconv>

namespace tavlio {

std::optional<int64_t> parseRelayAck(const std::string& text) {
  if (text.rfind("ack:", 0) != 0 || text.size() == 4)
    return std::nullopt;
  int64_t n = 0;
  const char* first = text.data() + 4;
  const char* last = text.data() + text.size();
  // from_chars accepts a minus sign, so signs are refused first. It must also consume the whole
  // text: "ack:12x" fails, and so does a number too large for int64_t.
  if (*first == '-' || *first == '+')
    return std::nullopt;
  auto [ptr, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || ptr != last)
    return std::nullopt;
  return n;
}

RelayStream::RelayStream(std::string url,
                         std::shared_ptr<SerialQueue> queue,
                         std::shared_ptr<WebClient> web)
    : url_(std::move(url)), queue_(std::move(queue)), web_(std::move(web)) {}

RelayStream::~RelayStream() {
  if (task_)
    task_->close(1001);
}

void RelayStream::start() {
  if (closed_ || task_)
    return;
  WebSocketOptions options;
  options.openTimeout = kRelayOpenTimeout;
  options.maxMessageSize = kRelayMaxMessage;
  task_ = web_ ? web_->webSocket(url_, options, queue_) : nullptr;
  std::weak_ptr<RelayStream> weak = weak_from_this();
  if (!task_) {
    // Posted, so that onClose does not run while the caller is still inside start().
    queue_->async([weak] {
      if (auto r = weak.lock())
        r->closeWith(streamError(AnywhereError::unreachable));
    });
    return;
  }
  // The handlers are installed before the socket is started, so that no early event is missed.
  task_->onOpen = [weak] {
    if (auto r = weak.lock())
      r->opened();
  };
  task_->onText = [weak](std::string text) {
    if (auto r = weak.lock())
      r->text(text);
  };
  task_->onBinary = [weak](Bytes data) {
    if (auto r = weak.lock())
      r->binary(std::move(data));
  };
  task_->onEnd = [weak](std::optional<WebError> error) {
    if (auto r = weak.lock())
      r->ended(std::move(error));
  };
  task_->start();
}

void RelayStream::opened() {
  if (closed_)
    return;
  std::weak_ptr<RelayStream> weak = weak_from_this();
  // Pings begin when the socket opens, not at "ready", so they also go out while the other end is
  // awaited.
  pingTimer_ = std::make_unique<RepeatingTimer>(
      *queue_, kRelayPingInterval, kRelayPingInterval, [weak] {
        auto r = weak.lock();
        if (r && !r->closed_ && r->task_)
          r->task_->sendText("ping", [](std::optional<WebError>) {});
      });
}

void RelayStream::ended(std::optional<WebError> error) {
  if (closed_)
    return;
  if (!error) {
    closeWith(std::nullopt);  // the service closed the session
    return;
  }
  // Before "ready" the phone cannot tell a refused relay from a dead service.
  closeWith(ready_ ? StreamError{error->message} : streamError(AnywhereError::unreachable));
}

void RelayStream::text(const std::string& text) {
  if (closed_)
    return;
  if (text == "ready") {
    if (ready_)
      return;
    // Set before onReady, which may send at once. The "ack:0" announces that this end acknowledges
    // before it has received anything; acknowledged() treats a zero from the other end in the same
    // way.
    ready_ = true;
    if (task_)
      task_->sendText("ack:0", [](std::optional<WebError>) {});
    if (onReady)
      onReady();
    return;
  }
  if (auto n = parseRelayAck(text))
    acknowledged(*n);
}

void RelayStream::binary(Bytes data) {
  if (closed_ || !ready_ || data.empty())
    return;
  receivedBytes_ += static_cast<int64_t>(data.size());
  scheduleAck();
  if (onData)
    onData(std::move(data));
}

void RelayStream::scheduleAck() {
  if (ackScheduled_)
    return;
  // One timer serves all messages that arrive before it fires, and the total is read only then:
  // messages of 1000 and 500 bytes give a single "ack:1500" if nothing came before.
  ackScheduled_ = true;
  std::weak_ptr<RelayStream> weak = weak_from_this();
  queue_->after(kRelayAckDelay, [weak] {
    auto r = weak.lock();
    if (!r || r->closed_)
      return;
    r->ackScheduled_ = false;
    if (r->task_)
      r->task_->sendText("ack:" + std::to_string(r->receivedBytes_),
                         [](std::optional<WebError>) {});
  });
}

void RelayStream::acknowledged(int64_t n) {
  peerAcks_ = true;
  // Totals only move forward, so a smaller, late count changes nothing. With sends ending at 100
  // and 250, "ack:200" completes the first and leaves the second waiting.
  ackedBytes_ = std::max(ackedBytes_, n);
  auto waiting = std::move(waiting_);
  waiting_.clear();
  std::deque<std::shared_ptr<Pending>> done;
  for (auto& p : waiting) {
    if (p->end <= ackedBytes_)
      done.push_back(std::move(p));
    else
      waiting_.push_back(std::move(p));
  }
  // Run only after waiting_ has been rebuilt, because a completion may call send() or close(),
  // which change that queue.
  for (auto& p : done)
    complete(*p, std::nullopt);
}

void RelayStream::complete(Pending& pending, std::optional<StreamError> error) {
  if (pending.done)
    return;
  pending.done = true;
  if (auto c = std::move(pending.completion))
    c(std::move(error));
}

// Takes the outcome once all pieces of a send are written. A write error completes it at once.
// Otherwise, if the other end acknowledges and has not reached its last byte, it stays in
// waiting_.
void RelayStream::settle(const std::shared_ptr<Pending>& pending, std::optional<StreamError> error) {
  if (error) {
    complete(*pending, std::move(error));
    return;
  }
  if (peerAcks_ && ackedBytes_ < pending->end) {
    // A send made after the first acknowledgement is already queued by send(); one made before it
    // but written after it joins here. The search prevents a double entry.
    if (std::find(waiting_.begin(), waiting_.end(), pending) == waiting_.end())
      waiting_.push_back(pending);
    return;
  }
  complete(*pending, std::nullopt);
}

void RelayStream::send(Bytes data, std::function<void(std::optional<StreamError>)> completion) {
  if (!ready_ || closed_ || !task_) {
    if (completion)
      completion(streamError(AnywhereError::unreachable));
    return;
  }
  sentBytes_ += static_cast<int64_t>(data.size());
  auto pending = std::make_shared<Pending>();
  pending->end = sentBytes_;
  pending->completion = std::move(completion);
  if (peerAcks_)
    waiting_.push_back(pending);
  if (data.empty()) {
    // No message goes out, so nothing could report it: settled at once.
    settle(pending, std::nullopt);
    return;
  }
  // Rounded up: 150000 bytes make 3 pieces. The callback that brings left to 0 settles the send
  // with the first error seen.
  size_t pieces = (data.size() + kRelayPiece - 1) / kRelayPiece;
  struct Progress {
    size_t left;
    std::optional<StreamError> firstError;
  };
  auto progress = std::make_shared<Progress>(Progress{pieces, std::nullopt});
  std::weak_ptr<RelayStream> weak = weak_from_this();
  for (size_t at = 0; at < data.size(); at += kRelayPiece) {
    size_t n = std::min(kRelayPiece, data.size() - at);
    Bytes piece(data.begin() + static_cast<ptrdiff_t>(at),
                data.begin() + static_cast<ptrdiff_t>(at + n));
    task_->sendBinary(std::move(piece), [weak, pending, progress](std::optional<WebError> error) {
      if (error && !progress->firstError)
        progress->firstError = StreamError{error->message};
      if (--progress->left > 0)
        return;
      // If the stream is gone by the last write, the caller still gets its completion, with
      // unreachable when no write failed.
      if (auto r = weak.lock())
        r->settle(pending, progress->firstError);
      else
        complete(*pending, progress->firstError ? progress->firstError
                                                : streamError(AnywhereError::unreachable));
    });
  }
}

void RelayStream::closeWith(std::optional<StreamError> error) {
  if (closed_)
    return;
  closed_ = true;
  pingTimer_.reset();
  if (task_) {
    task_->close(1001);
    // closeWith() may be running inside one of this socket's own callbacks, so the socket is kept
    // alive until a later turn of the queue. It becomes a shared_ptr because std::function needs a
    // copyable capture.
    std::shared_ptr<WebSocket> gone = std::move(task_);
    queue_->async([gone] {});
  }
  auto waiting = std::move(waiting_);
  waiting_.clear();
  StreamError failure = error.value_or(streamError(AnywhereError::unreachable));
  for (auto& p : waiting)
    complete(*p, failure);
  // onClose may drop the last outside owner, and onFinish is still read from this object
  // afterwards.
  auto self = shared_from_this();
  if (auto c = std::move(onClose))
    c(error);
  if (auto f = std::move(onFinish))
    f();
}

}  // namespace tavlio
