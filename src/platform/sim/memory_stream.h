// MemoryStreamPair: two connected in-memory ByteStreams, for tests of anything that runs over a
// transport (framing, the handshake, the session server). What one end sends arrives at the other
// end asynchronously, through that end's queue, in order; completions arrive through the
// sender's queue (or a chosen completion queue). Knobs per end: deliver in chunks of at most N
// bytes, fail the next write, hold completions until released, report isRemote, fail the
// transport, and whether a close is reported to the peer.
//
// Threading: each end's callbacks run on its own queue, and each end is used (start, send,
// close, destroyed) on its own queue. The control handles (MemoryStreamPair::a() and b()) are
// thread-safe and stay valid for the pair's lifetime, also after the streams are destroyed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "base/byte_stream.h"
#include "base/bytes.h"
#include "base/serial_queue.h"

namespace tavlio {

namespace memory_stream_detail {
struct Link;
}

// Knobs and inspection for one end of a pair.
class MemoryStreamEnd {
 public:
  // Bytes arriving at this end are handed to onData in chunks of at most n bytes, each chunk in
  // its own queue item (0, the default: one onData call per write of the peer).
  void setDeliveryChunkSize(size_t n);
  // The next send on this end fails with `error`; its bytes never reach the peer.
  void failNextWrite(StreamError error);
  // While held, this end's send completions are kept back; releaseCompletions runs them (with
  // `error` if given, which then also stands for a failed write of the bytes already delivered).
  void setHoldCompletions(bool hold);
  void releaseCompletions(std::optional<StreamError> error = std::nullopt);
  size_t heldCompletions() const;
  // Runs this end's send completions on another queue (the "any thread" of a real transport).
  void setCompletionQueue(std::shared_ptr<SerialQueue> queue);
  // What isRemote() answers (false by default).
  void setRemote(bool remote);
  // Whether this end's close() is reported to the peer as onClose(no error) (true by default).
  void setCloseReachesPeer(bool reaches);
  // The transport fails: this end reports onClose(error), the peer onClose(no error).
  void failTransport(StreamError error);

  // Every byte this end has written successfully so far, in order.
  Bytes written() const;
  size_t sendCount() const;
  bool started() const;
  bool ended() const;

 private:
  friend class MemoryStreamPair;
  MemoryStreamEnd(std::shared_ptr<memory_stream_detail::Link> link, int side)
      : link_(std::move(link)), side_(side) {}
  std::shared_ptr<memory_stream_detail::Link> link_;
  int side_;
};

class MemoryStreamPair {
 public:
  // End a delivers its callbacks on queueA, end b on queueB (they may be the same queue).
  MemoryStreamPair(std::shared_ptr<SerialQueue> queueA, std::shared_ptr<SerialQueue> queueB);
  ~MemoryStreamPair();

  // The stream objects, to hand to their owners; each may be taken once (later calls: null).
  std::unique_ptr<ByteStream> takeA();
  std::unique_ptr<ByteStream> takeB();

  MemoryStreamEnd& a() { return a_; }
  MemoryStreamEnd& b() { return b_; }

 private:
  std::shared_ptr<memory_stream_detail::Link> link_;
  MemoryStreamEnd a_;
  MemoryStreamEnd b_;
};

}  // namespace tavlio
