/*
 * Runs one outbound TCP connection from name lookup to close. The work is done in Impl, which the
 * pending Asio handlers share, so it can outlive the TcpClientStream; the back pointer `owner` is
 * the way to the callbacks and is cleared when the stream goes. start() resolves, connects,
 * reports onReady and then keeps one read and at most one write under way. The first finish() or
 * the destructor sets `finished`, and handlers that arrive later check it and stop.
 */
#include "phone/tcp_client_stream.h"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <deque>

namespace tavlio {

namespace asio = boost::asio;
using asio::ip::tcp;

struct TcpClientStream::Impl : std::enable_shared_from_this<Impl> {
  Impl(AsioQueue& q, std::string h, uint16_t p)
      : queue(q), host(std::move(h)), port(p), resolver(q.ioContext()), socket(q.ioContext()) {}

  struct Pending {
    Bytes data;
    std::function<void(std::optional<StreamError>)> completion;
  };

  AsioQueue& queue;
  std::string host;
  uint16_t port;
  tcp::resolver resolver;
  tcp::socket socket;
  TcpClientStream* owner = nullptr;  // cleared when the stream is destroyed
  bool connected = false;
  bool finished = false;
  bool writing = false;
  // The front entry is the one being written. A deque keeps it in place while send() appends, so
  // the buffer handed to async_write stays valid.
  std::deque<Pending> outbox;
  std::array<uint8_t, 65536> readBuffer{};

  void connect() {
    auto self = shared_from_this();
    resolver.async_resolve(
        host, std::to_string(port),
        [self](const boost::system::error_code& ec, tcp::resolver::results_type results) {
          // A handler can already be queued when the stream is closed or destroyed, so cancelling
          // is not enough and each one checks this flag.
          if (self->finished)
            return;
          if (ec)
            return self->finish(StreamError{"cannot resolve " + self->host + ": " + ec.message()});
          asio::async_connect(self->socket, results,
                              [self](const boost::system::error_code& ec, const tcp::endpoint&) {
                                self->connectedOrFailed(ec);
                              });
        });
  }

  void connectedOrFailed(const boost::system::error_code& ec) {
    if (finished)
      return;
    if (ec)
      return finish(StreamError{"cannot connect to " + host + " port " + std::to_string(port) +
                                ": " + ec.message()});
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Set before onReady, so a send() made inside that callback starts writing at once.
    connected = true;
    if (owner && owner->onReady)
      owner->onReady();
    // onReady may have closed or destroyed the stream; reading must not start then.
    if (finished)
      return;
    readMore();
    // Flushes what was sent before the connection stood. It does nothing if onReady already
    // started a write.
    writeNext();
  }

  void readMore() {
    auto self = shared_from_this();
    socket.async_read_some(
        asio::buffer(readBuffer), [self](const boost::system::error_code& ec, size_t n) {
          if (self->finished)
            return;
          // Bytes are delivered before the error is looked at, so data that came together with an
          // end is not lost. They are copied because the next read reuses readBuffer.
          if (n > 0 && self->owner && self->owner->onData)
            self->owner->onData(Bytes(self->readBuffer.begin(), self->readBuffer.begin() + n));
          if (self->finished)
            return;
          // The host closing its side is a normal end, reported without an error.
          if (ec == asio::error::eof)
            return self->finish(std::nullopt);
          if (ec)
            return self->finish(StreamError{ec.message()});
          self->readMore();
        });
  }

  void writeNext() {
    // Called after connecting, from send() and after each write, so it must tolerate having
    // nothing to do. Two async_write calls at once could mix their bytes on the wire.
    if (writing || !connected || finished || outbox.empty())
      return;
    writing = true;
    auto self = shared_from_this();
    asio::async_write(socket, asio::buffer(outbox.front().data),
                      [self](const boost::system::error_code& ec, size_t) {
                        // Cleared before the completion runs, so a send() from inside it can start
                        // the next write; the writeNext() below then finds `writing` set and
                        // returns.
                        self->writing = false;
                        // finish() empties the outbox while a write may be pending, so there may
                        // be no front entry left to complete.
                        if (self->outbox.empty())
                          return;
                        auto done = std::move(self->outbox.front().completion);
                        self->outbox.pop_front();
                        if (self->finished)
                          return;
                        std::optional<StreamError> error;
                        if (ec)
                          error = StreamError{ec.message()};
                        if (done)
                          done(error);
                        if (ec)
                          return self->finish(error);
                        self->writeNext();
                      });
  }

  void finish(std::optional<StreamError> error) {
    if (finished)
      return;
    // Set first, so a close() from inside onClose comes back here and returns at once.
    finished = true;
    boost::system::error_code ignored;
    resolver.cancel();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    outbox.clear();
    if (owner && owner->onClose) {
      // Called through a copy, because the callback may destroy the stream and with it the
      // original function object.
      auto onClose = owner->onClose;
      onClose(std::move(error));
    }
  }
};

TcpClientStream::TcpClientStream(AsioQueue& queue, std::string host, uint16_t port)
    : impl_(std::make_shared<Impl>(queue, std::move(host), port)) {
  impl_->owner = this;
}

TcpClientStream::~TcpClientStream() {
  // Destroying the stream is silent: with no owner, onClose is not called. Impl itself lives on
  // until the last handler lets go of it.
  impl_->owner = nullptr;
  if (!impl_->finished) {
    impl_->finished = true;
    boost::system::error_code ignored;
    impl_->resolver.cancel();
    impl_->socket.close(ignored);
  }
}

void TcpClientStream::start() {
  impl_->connect();
}

void TcpClientStream::send(Bytes data, std::function<void(std::optional<StreamError>)> completion) {
  if (impl_->finished) {
    if (completion) {
      // Answered through the queue, so the caller never sees its completion run inside send().
      impl_->queue.async([completion] { completion(StreamError{"the connection is closed"}); });
    }
    return;
  }
  // Also accepted before the connection stands; the entry then waits for connectedOrFailed().
  impl_->outbox.push_back({std::move(data), std::move(completion)});
  impl_->writeNext();
}

void TcpClientStream::close() {
  impl_->finish(std::nullopt);
}

std::string TcpClientStream::peerDescription() const {
  return impl_->host + ":" + std::to_string(impl_->port);
}

}  // namespace tavlio
