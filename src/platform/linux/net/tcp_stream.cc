/*
 * Carries one TCP connection: what is read goes to onData, and what is sent is queued and written
 * in order, one buffer at a time. The work is done in Core, which pending handlers keep alive
 * after the TcpStream is gone; the destructor clears `owner`, so no stream callback runs after it.
 * Failed reads, the peer's end of data and close() all lead to finish(), which takes effect once.
 * Nothing is locked, so calls must come from the thread that runs the socket's executor.
 */
#include "platform/linux/net/tcp_stream.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <deque>

namespace tavlio {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// An idle connection is probed after 5 s, then every 1 s. By the probe count alone a silent peer
// would be given up after about 5 + 3 × 1 = 8 s, but on Linux a user timeout takes over that
// decision, here at about 6 s. It also limits how long sent data may stay unacknowledged.
constexpr int kKeepIdleSeconds = 5;
constexpr int kKeepIntervalSeconds = 1;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 6000;

}  // namespace

void applySessionSocketOptions(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  int fd = socket.native_handle();
  int idle = kKeepIdleSeconds, interval = kKeepIntervalSeconds, count = kKeepCount;
  unsigned userTimeout = kUserTimeoutMs;
  // Failures leave the system defaults in place; the heartbeat still drops silent phones.
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  (void)setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

// The socket and its pending operations; handlers hold the core, the core points back at the
// stream only while the stream exists.
struct TcpStream::Core : std::enable_shared_from_this<Core> {
  explicit Core(tcp::socket s) : socket(std::move(s)) {}

  tcp::socket socket;
  TcpStream* owner = nullptr;
  bool started = false;
  bool finished = false;
  struct Write {
    Bytes data;
    std::function<void(std::optional<StreamError>)> completion;
  };
  // While `writing` is set, the front entry is the one being written and the socket operation
  // points into its data. Appending to a deque does not move existing elements, so send() may add
  // entries meanwhile, but the front must stay until onWritten().
  std::deque<Write> writes;
  bool writing = false;

  // Waits until the socket is readable, then reads what is there (at most kMaxRead) into a
  // buffer of that size, so an idle or stalled connection holds no read buffer at all.
  void readNext() {
    if (finished)
      return;
    auto self = shared_from_this();
    socket.async_wait(tcp::socket::wait_read,
                      [self](const boost::system::error_code& error) { self->onReadable(error); });
  }

  void onReadable(const boost::system::error_code& waitError) {
    if (finished)
      return;
    if (waitError) {
      finish(StreamError{waitError.message()});
      return;
    }
    boost::system::error_code error;
    // Readiness is only a hint; should the read find nothing after all, it returns would_block and
    // the wait starts again, where a blocking read would stall the whole thread.
    socket.non_blocking(true, error);
    // With 0 bytes available the buffer still gets 1, because a read into an empty buffer succeeds
    // without asking the socket. With more than kMaxRead the rest is left for the next round.
    size_t available = socket.available(error);
    // Nothing available on a readable socket means the end of data (or an error), which the
    // read reports.
    Bytes chunk(std::clamp<size_t>(available, 1, kMaxRead));
    size_t n = socket.read_some(asio::buffer(chunk), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      readNext();
      return;
    }
    if (n > 0 && owner && owner->onData) {
      chunk.resize(n);
      owner->onData(std::move(chunk));
      // onData may have closed or destroyed the stream; both set `finished`, and the handler's
      // `self` keeps this object alive to check it.
      if (finished)
        return;
    }
    if (!error) {
      readNext();
    } else if (error == asio::error::eof) {
      finish(std::nullopt);  // the phone closed its side
    } else {
      finish(StreamError{error.message()});
    }
  }

  void writeNext() {
    if (writing || writes.empty() || finished)
      return;
    // async_write may take several socket writes to send one buffer, so a second one started
    // meanwhile could mix its bytes into the first.
    writing = true;
    auto self = shared_from_this();
    asio::async_write(
        socket, asio::buffer(writes.front().data),
        [self](const boost::system::error_code& error, size_t) { self->onWritten(error); });
  }

  void onWritten(const boost::system::error_code& error) {
    writing = false;
    if (writes.empty())
      return;
    // Taken off the queue before its completion runs, so the completion may call send(). That
    // starts the next write itself, and the writeNext() below then returns because `writing` is
    // set.
    Write done = std::move(writes.front());
    writes.pop_front();
    if (done.completion) {
      if (error)
        done.completion(StreamError{error.message()});
      else
        done.completion(std::nullopt);
    }
    writeNext();
  }

  void finish(std::optional<StreamError> error) {
    if (finished)
      return;
    // Set before any callback, so a close() made from onClose returns at once.
    finished = true;
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    // Writes not yet started are reported failed; one in flight completes with the abort.
    std::deque<Write> pending;
    // The write in flight still points into the front entry, so that one stays. With three queued
    // and the first in flight, the second and third move to `pending`.
    if (writing && !writes.empty()) {
      pending.assign(std::make_move_iterator(writes.begin() + 1),
                     std::make_move_iterator(writes.end()));
      writes.erase(writes.begin() + 1, writes.end());
    } else {
      pending = std::move(writes);
      writes.clear();
    }
    for (auto& w : pending) {
      if (w.completion) {
        auto completion = std::move(w.completion);
        // Posted and not called directly, so a completion does not run inside the caller's
        // close().
        asio::post(socket.get_executor(),
                   [completion] { completion(StreamError{"The connection is closed."}); });
      }
    }
    if (owner && owner->onClose) {
      // Called through a copy, since the handler may destroy the stream and with it the function
      // being run.
      auto onClose = owner->onClose;
      onClose(std::move(error));
    }
  }
};

TcpStream::TcpStream(tcp::socket socket) {
  boost::system::error_code error;
  // Must be read before the socket is moved into Core.
  auto endpoint = socket.remote_endpoint(error);
  if (!error)
    peer_ = describe(endpoint);
  core_ = std::make_shared<Core>(std::move(socket));
  core_->owner = this;
}

TcpStream::~TcpStream() {
  // Ends the connection without onClose. Closing the socket aborts pending operations, whose
  // handlers find `finished` set.
  core_->owner = nullptr;
  if (!core_->finished) {
    core_->finished = true;
    boost::system::error_code ignored;
    core_->socket.close(ignored);
  }
}

void TcpStream::start() {
  if (core_->started || core_->finished)
    return;
  core_->started = true;
  std::weak_ptr<Core> weak = core_;
  // Posted, so onReady comes after start() has returned and before the first onData. The weak
  // pointer lets a stream destroyed before then go without a callback.
  asio::post(core_->socket.get_executor(), [weak] {
    auto core = weak.lock();
    if (!core || core->finished)
      return;
    if (core->owner && core->owner->onReady)
      core->owner->onReady();
    core->readNext();
  });
}

void TcpStream::send(Bytes data, std::function<void(std::optional<StreamError>)> completion) {
  if (core_->finished) {
    if (completion)
      asio::post(core_->socket.get_executor(),
                 [completion] { completion(StreamError{"The connection is closed."}); });
    return;
  }
  core_->writes.push_back({std::move(data), std::move(completion)});
  core_->writeNext();
}

void TcpStream::close() {
  core_->finish(std::nullopt);
}

std::string TcpStream::describe(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  std::string host = address.to_string();
  if (address.is_v6())
    host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

}  // namespace tavlio
