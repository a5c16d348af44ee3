/*
 * Connects two byte streams in memory through a shared Link holding one Side per end. A send
 * records the bytes on the sender's side and posts them as arrivals to the peer's queue, where
 * drain() hands them to the callbacks. Arrivals wait in the inbox until start() has delivered
 * onReady. Closing, failing or destroying an end goes through endLocally(), which acts once per
 * side and normally tells the peer. The MemoryStreamEnd methods adjust or inspect the same Side
 * under the Link's mutex.
 */
#include "platform/sim/memory_stream.h"

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace tavlio {

namespace memory_stream_detail {

using Completion = std::function<void(std::optional<StreamError>)>;

// What waits to be handed to an end: a chunk of bytes, or the end of the stream.
struct Arrival {
  // Left empty when isClose is set.
  Bytes data;
  bool isClose = false;
  std::optional<StreamError> error;
};

// State of one end, guarded by the Link's mutex. The queue is set when the pair is built and must
// not be null.
struct Side {
  std::shared_ptr<SerialQueue> queue;
  std::shared_ptr<SerialQueue> completionQueue;  // null: the end's own queue
  ByteStream* stream = nullptr;                  // the live stream object, touched on `queue`
  // Set when the end is handed out, so each end can be taken only once.
  bool taken = false;
  bool started = false;
  bool ready = false;  // onReady delivered; arrivals flow only after it
  // Goes from false to true once and is never reset.
  bool ended = false;
  bool remote = false;
  bool closeReachesPeer = true;
  // Largest piece this end receives, read by the peer's send(); 0 means unsplit.
  size_t chunkSize = 0;
  std::optional<StreamError> failNext;
  bool hold = false;
  std::vector<Completion> held;
  std::deque<Arrival> inbox;
  Bytes written;
  size_t sends = 0;
};

// Shared by both streams and by the queued tasks, which hold it by shared_ptr so it outlives
// either end while work is pending.
struct Link : std::enable_shared_from_this<Link> {
  std::mutex mutex;
  Side sides[2];

  // Call with the mutex held, since setCompletionQueue() may replace the pointer.
  SerialQueue& completionQueueOf(const Side& s) {
    return s.completionQueue ? *s.completionQueue : *s.queue;
  }

  // Queues an arrival for `side` and schedules its delivery there.
  void post(int side, Arrival arrival) {
    std::shared_ptr<SerialQueue> queue;
    {
      std::lock_guard<std::mutex> guard(mutex);
      queue = sides[side].queue;
    }
    // The arrival enters the inbox on the receiver's queue, not here, so arrivals keep the order
    // in which they were posted and a send never runs the peer's callbacks inline.
    queue->async([link = shared_from_this(), side, arrival = std::move(arrival)]() mutable {
      {
        std::lock_guard<std::mutex> guard(link->mutex);
        link->sides[side].inbox.push_back(std::move(arrival));
      }
      link->drain(side);
    });
  }

  // Hands queued arrivals to the end's callbacks in order; runs on the end's queue.
  void drain(int side) {
    for (;;) {
      ByteStream* stream = nullptr;
      Arrival next;
      {
        std::lock_guard<std::mutex> guard(mutex);
        Side& s = sides[side];
        // Data reaching an end that has already ended is dropped, along with everything queued
        // behind it.
        if (s.ended && !s.inbox.empty() && !s.inbox.front().isClose) {
          s.inbox.clear();
          return;
        }
        // Not started yet, nothing waiting, or the stream is gone. Arrivals that come before
        // onReady stay in the inbox, and the drain at the end of start()'s task picks them up.
        if (!s.ready || s.inbox.empty() || s.stream == nullptr)
          return;
        next = std::move(s.inbox.front());
        s.inbox.pop_front();
        if (next.isClose) {
          if (s.ended)
            continue;
          // Marked under the lock before the callback runs, so a close() made from inside onClose
          // finds the side ended and reports nothing more.
          s.ended = true;
          s.inbox.clear();
        }
        // The callbacks run after the lock is released because they may call send() or close(),
        // which take the same non-recursive mutex.
        stream = s.stream;
      }
      // Copies, so a callback that replaces itself or destroys the stream stays safe.
      if (next.isClose) {
        auto onClose = stream->onClose;
        if (onClose)
          onClose(std::move(next.error));
        return;
      }
      auto onData = stream->onData;
      // An empty send still counts in sendCount(), but the receiver gets no onData for it.
      if (onData && !next.data.empty())
        onData(std::move(next.data));
    }
  }

  // Delivers onClose for a close this end began. It goes through the queue so that close() returns
  // before the callback can run as part of it, and it does not require the stream to have been
  // started.
  void reportOwnClose(int side, std::optional<StreamError> error) {
    std::shared_ptr<SerialQueue> queue;
    {
      std::lock_guard<std::mutex> guard(mutex);
      queue = sides[side].queue;
    }
    queue->async([link = shared_from_this(), side, error = std::move(error)]() mutable {
      ByteStream* stream;
      {
        std::lock_guard<std::mutex> guard(link->mutex);
        // Looked up again on the queue: the stream may have been destroyed since the task was
        // posted.
        stream = link->sides[side].stream;
      }
      if (stream == nullptr)
        return;
      auto onClose = stream->onClose;
      if (onClose)
        onClose(std::move(error));
    });
  }

  // Ends `side` from its own action; returns false when it had already ended.
  bool endLocally(int side, std::optional<StreamError> error, bool report) {
    bool toPeer;
    {
      std::lock_guard<std::mutex> guard(mutex);
      Side& s = sides[side];
      // The first ending wins; later ones send no report and no second close to the peer.
      if (s.ended)
        return false;
      s.ended = true;
      s.inbox.clear();
      toPeer = s.closeReachesPeer;
    }
    if (report)
      reportOwnClose(side, std::move(error));
    // 1 - side turns 0 into 1 and 1 into 0. The close is posted behind data already sent, so the
    // peer gets that data first, and it carries no error even if this side failed.
    if (toPeer)
      post(1 - side, Arrival{{}, true, std::nullopt});
    return true;
  }
};

}  // namespace memory_stream_detail

using memory_stream_detail::Arrival;
using memory_stream_detail::Completion;
using memory_stream_detail::Link;
using memory_stream_detail::Side;

namespace {

// One end of a pair, as its owner sees it.
class MemoryStream : public ByteStream {
 public:
  MemoryStream(std::shared_ptr<Link> link, int side) : link_(std::move(link)), side_(side) {
    std::lock_guard<std::mutex> guard(link_->mutex);
    link_->sides[side_].stream = this;
  }

  ~MemoryStream() override {
    // Ends without a report, as the owner is letting go of the callbacks, but the peer is still
    // told. If the side has already ended this does nothing.
    link_->endLocally(side_, std::nullopt, false);
    std::lock_guard<std::mutex> guard(link_->mutex);
    // Tasks still queued for this side check for null and stop, so clearing it keeps them off the
    // destroyed object.
    link_->sides[side_].stream = nullptr;
  }

  bool isRemote() const override {
    std::lock_guard<std::mutex> guard(link_->mutex);
    return link_->sides[side_].remote;
  }

  void start() override {
    std::shared_ptr<SerialQueue> queue;
    {
      std::lock_guard<std::mutex> guard(link_->mutex);
      Side& s = link_->sides[side_];
      if (s.started)
        return;
      // Set at the call, whereas ready is set later on the queue; a second start() is ignored even
      // before onReady has run.
      s.started = true;
      queue = s.queue;
    }
    queue->async([link = link_, side = side_] {
      ByteStream* stream;
      {
        std::lock_guard<std::mutex> guard(link->mutex);
        Side& s = link->sides[side];
        // Closed or destroyed before this task ran, so onReady is skipped.
        if (s.ended || s.stream == nullptr)
          return;
        s.ready = true;
        stream = s.stream;
      }
      auto onReady = stream->onReady;
      if (onReady)
        onReady();
      // Comes after onReady, so data that arrived early is never delivered ahead of it.
      link->drain(side);
    });
  }

  void send(Bytes data, Completion completion) override {
    std::optional<StreamError> failure;
    size_t chunk = 0;
    SerialQueue* completionQueue;
    {
      std::lock_guard<std::mutex> guard(link_->mutex);
      Side& s = link_->sides[side_];
      completionQueue = &link_->completionQueueOf(s);
      // Refused sends are neither recorded in written() nor counted, and their completion is not
      // held.
      if (s.ended) {
        failure = StreamError{"the stream is closed"};
      } else if (s.failNext) {
        failure = std::move(s.failNext);
        // A moved-from optional still has a value, so without the reset every later send would
        // fail too.
        s.failNext.reset();
      } else {
        append(s.written, data);
        ++s.sends;
        chunk = link_->sides[1 - side_].chunkSize;
        if (s.hold && completion) {
          s.held.push_back(std::move(completion));
          // A moved-from std::function has an unspecified state; clearing it ensures the check
          // below does not also post the held completion.
          completion = nullptr;
        }
      }
    }
    if (!failure) {
      if (chunk == 0 || data.size() <= chunk) {
        link_->post(1 - side_, Arrival{std::move(data), false, std::nullopt});
      } else {
        // With 10 bytes and a chunk of 4, at takes 0, 4 and 8, giving pieces of 4, 4 and 2 bytes.
        for (size_t at = 0; at < data.size(); at += chunk) {
          size_t n = std::min(chunk, data.size() - at);
          link_->post(1 - side_,
                      Arrival{Bytes(data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(at + n)),
                              false, std::nullopt});
        }
      }
    }
    // Posted, never called inline. Success means the bytes were queued for the peer, not that its
    // onData has run.
    if (completion) {
      completionQueue->async(
          [completion = std::move(completion), failure = std::move(failure)]() mutable {
            completion(std::move(failure));
          });
    }
  }

  void close() override { link_->endLocally(side_, std::nullopt, true); }

  std::string peerDescription() const override { return "memory"; }

 private:
  std::shared_ptr<Link> link_;
  int side_;
};

}  // namespace

// Affects what this end receives from later sends by the peer; pieces already posted keep their
// size.
void MemoryStreamEnd::setDeliveryChunkSize(size_t n) {
  std::lock_guard<std::mutex> guard(link_->mutex);
  link_->sides[side_].chunkSize = n;
}

void MemoryStreamEnd::failNextWrite(StreamError error) {
  std::lock_guard<std::mutex> guard(link_->mutex);
  link_->sides[side_].failNext = std::move(error);
}

// Turning this off does not release completions already held; releaseCompletions() does that.
void MemoryStreamEnd::setHoldCompletions(bool hold) {
  std::lock_guard<std::mutex> guard(link_->mutex);
  link_->sides[side_].hold = hold;
}

void MemoryStreamEnd::releaseCompletions(std::optional<StreamError> error) {
  std::vector<Completion> held;
  SerialQueue* queue;
  {
    std::lock_guard<std::mutex> guard(link_->mutex);
    Side& s = link_->sides[side_];
    // Takes the whole list under the lock, so each held completion is released once, in the order
    // it was held. All of them get the same result, with nullopt meaning success.
    held.swap(s.held);
    queue = &link_->completionQueueOf(s);
  }
  for (Completion& c : held) {
    queue->async([c = std::move(c), error]() mutable { c(error); });
  }
}

size_t MemoryStreamEnd::heldCompletions() const {
  std::lock_guard<std::mutex> guard(link_->mutex);
  return link_->sides[side_].held.size();
}

void MemoryStreamEnd::setCompletionQueue(std::shared_ptr<SerialQueue> queue) {
  std::lock_guard<std::mutex> guard(link_->mutex);
  link_->sides[side_].completionQueue = std::move(queue);
}

void MemoryStreamEnd::setRemote(bool remote) {
  std::lock_guard<std::mutex> guard(link_->mutex);
  link_->sides[side_].remote = remote;
}

// While false, neither closing nor destroying this end is seen by the peer, which then stays open.
void MemoryStreamEnd::setCloseReachesPeer(bool reaches) {
  std::lock_guard<std::mutex> guard(link_->mutex);
  link_->sides[side_].closeReachesPeer = reaches;
}

// This end's onClose receives the error; the peer sees an ordinary close without one.
void MemoryStreamEnd::failTransport(StreamError error) {
  link_->endLocally(side_, std::move(error), true);
}

Bytes MemoryStreamEnd::written() const {
  std::lock_guard<std::mutex> guard(link_->mutex);
  return link_->sides[side_].written;
}

size_t MemoryStreamEnd::sendCount() const {
  std::lock_guard<std::mutex> guard(link_->mutex);
  return link_->sides[side_].sends;
}

bool MemoryStreamEnd::started() const {
  std::lock_guard<std::mutex> guard(link_->mutex);
  return link_->sides[side_].started;
}

bool MemoryStreamEnd::ended() const {
  std::lock_guard<std::mutex> guard(link_->mutex);
  return link_->sides[side_].ended;
}

MemoryStreamPair::MemoryStreamPair(std::shared_ptr<SerialQueue> queueA,
                                   std::shared_ptr<SerialQueue> queueB)
    : link_(std::make_shared<Link>()), a_(link_, 0), b_(link_, 1) {
  // No lock is needed, as no stream or task exists yet to share the link.
  link_->sides[0].queue = std::move(queueA);
  link_->sides[1].queue = std::move(queueB);
}

MemoryStreamPair::~MemoryStreamPair() = default;

std::unique_ptr<ByteStream> MemoryStreamPair::takeA() {
  {
    // The lock must be released before the stream is built, because its constructor takes the same
    // mutex.
    std::lock_guard<std::mutex> guard(link_->mutex);
    if (link_->sides[0].taken)
      return nullptr;
    link_->sides[0].taken = true;
  }
  return std::make_unique<MemoryStream>(link_, 0);
}

std::unique_ptr<ByteStream> MemoryStreamPair::takeB() {
  {
    std::lock_guard<std::mutex> guard(link_->mutex);
    if (link_->sides[1].taken)
      return nullptr;
    link_->sides[1].taken = true;
  }
  return std::make_unique<MemoryStream>(link_, 1);
}

}  // namespace tavlio
