// The only file of the service that sees Boost.Beast.
#include "rendezvous/web_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <type_traits>

namespace tavlio::rendezvous {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

// The cast is needed because a count of fractional seconds does not convert implicitly to the
// clock's integer ticks: 0.25 becomes 250 ms, and anything finer than a tick is dropped.
std::chrono::steady_clock::duration seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(s));
}

// The gate's count of one accepted connection, released when the last owner goes.
struct Slot {
  Slot(AddressGate& g, std::string a) : gate(g), address(std::move(a)) {}
  // HttpSession and WsSession share one Slot through a shared_ptr, so a connection that is
  // upgraded stays counted once, and the gate gets the address back when the last of them is
  // destroyed.
  ~Slot() { gate.release(address); }
  AddressGate& gate;
  std::string address;
};

// Sessions hold this by shared_ptr and can outlast the WebServer, so the queue, app, gate and log
// behind the references must live until the last connection has ended. The options are a copy.
struct Shared {
  AsioQueue& queue;
  WebApp& app;
  AddressGate& gate;
  EventLog& log;
  WebServerOptions options;
};

template <class Stream>
constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

template <class Stream>
class WsSession : public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(std::shared_ptr<Shared> shared, std::shared_ptr<Slot> slot, Stream&& stream)
      : shared_(std::move(shared)), slot_(std::move(slot)), ws_(std::move(stream)) {}

  // Takes over a stream whose upgrade request has already been read. The handler hears opened()
  // only once the handshake has succeeded; if it fails, finish() still calls closed().
  void accept(http::request<http::string_body> request, Upgrade upgrade) {
    handler_ = std::move(upgrade.handler);
    // The websocket stream runs its own timeouts, set just below, and Beast wants the timer of the
    // underlying tcp_stream off so that the two do not compete.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout{seconds(shared_->options.headerSeconds),
                                            seconds(shared_->options.idleSeconds), true};
    ws_.set_option(timeout);
    ws_.read_message_max(upgrade.maxMessage);
    // Each outgoing message goes out as a single frame.
    ws_.auto_fragment(false);
    ws_.async_accept(request, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec)
        return self->finish();
      // Set before opened(), because the handler may call close() from there, and sendClose()
      // sends a close frame only on an open session. The read() after it then sees closing_ and
      // does nothing.
      self->open_ = true;
      self->handler_->opened(std::make_shared<Peer>(self));
      self->read();
    });
  }

 private:
  // The handler's way back into the session. It owns the session, so a handler that keeps its Peer
  // forms a cycle with handler_, which finish() breaks by moving handler_ out.
  struct Peer : WebSocketPeer {
    explicit Peer(std::shared_ptr<WsSession> s) : session(std::move(s)) {}
    void sendText(std::string text) override { session->send(true, std::move(text)); }
    void sendBinary(std::string data) override { session->send(false, std::move(data)); }
    void close() override { session->close(); }
    void setReading(bool on) override { session->setReading(on); }
    size_t queuedBytes() const override { return session->queued_; }
    std::shared_ptr<WsSession> session;
  };

  // Beast allows one read at a time, and readPending_ keeps to that: setReading(true) may arrive
  // while a read is under way or from inside a handler call, and whichever read() comes second
  // returns at once.
  void read() {
    if (finished_ || closing_ || !reading_ || readPending_)
      return;
    readPending_ = true;
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->readPending_ = false;
      if (ec)
        return self->finish();
      // The message is copied out and the buffer emptied before the handler runs, since the
      // handler can start the next read through setReading(true).
      std::string message = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      // finish() may have taken the handler while this read was completing; its message is then
      // dropped.
      if (self->handler_) {
        if (self->ws_.got_text())
          self->handler_->text(std::move(message));
        else
          self->handler_->binary(std::move(message));
      }
      self->read();
    });
  }

  // Turning reading off does not cancel a read already under way, so one more message can still
  // reach the handler. Turning it on restarts the loop unless a read is pending.
  void setReading(bool on) {
    reading_ = on;
    if (on)
      read();
  }

  // Queues the message and starts the write loop if it is idle. Messages sent after close() or
  // finish() are dropped silently.
  void send(bool text, std::string data) {
    if (finished_ || closing_)
      return;
    queued_ += data.size();
    // A deque keeps references to its other elements valid when one is added at the end, so the
    // message being written can stay in place at the front while more are queued.
    outbox_.emplace_back(text, std::move(data));
    if (!writing_)
      write();
  }

  // Writes one message at a time, as Beast requires; each completion calls it again until the
  // outbox is empty. With three queued messages it runs four times, and the last run clears
  // writing_.
  void write() {
    if (outbox_.empty()) {
      writing_ = false;
      // close() came during a write and left the close frame to be sent here, after that message.
      if (closing_)
        sendClose();
      return;
    }
    writing_ = true;
    ws_.text(outbox_.front().first);
    ws_.async_write(asio::buffer(outbox_.front().second),
                    [self = this->shared_from_this()](beast::error_code ec, size_t) {
                      // Bytes are taken off when a write ends, not when it starts, so
                      // queuedBytes() includes the message in flight.
                      self->queued_ -= self->outbox_.front().second.size();
                      self->outbox_.pop_front();
                      // After finish() the front message had to stay as the buffer of the pending
                      // write. That write has now ended, so whatever is left can go.
                      if (ec || self->finished_) {
                        self->writing_ = false;
                        self->outbox_.clear();
                        self->queued_ = 0;
                        return self->finish();
                      }
                      self->write();
                    });
  }

  void close() {
    if (finished_ || closing_)
      return;
    closing_ = true;
    // What has not started to be written stays unwritten.
    while (outbox_.size() > (writing_ ? 1u : 0u)) {
      // With three messages queued and the first being written, the last two are removed and
      // queued_ falls to the size of the first, whose buffer the pending write still uses.
      queued_ -= outbox_.back().second.size();
      outbox_.pop_back();
    }
    // A peer that does not take the close within the header time is cut off.
    closeTimer_.emplace(ws_.get_executor());
    closeTimer_->expires_after(seconds(shared_->options.headerSeconds));
    closeTimer_->async_wait([self = this->shared_from_this()](beast::error_code ec) {
      // finish() cancels the timer, which ends the wait with an error, so the forced close happens
      // only when the time has really run out.
      if (!ec) {
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
        self->finish();
      }
    });
    if (!writing_)
      sendClose();
  }

  // The close handshake ends the session whatever its result. A pending read may see the closure
  // first; finish() does its work once, so the order does not matter.
  void sendClose() {
    if (!open_)
      return finish();
    ws_.async_close(websocket::close_code::going_away,
                    [self = this->shared_from_this()](beast::error_code) { self->finish(); });
  }

  // The single end of a session, reached from read, write, close and timer completions. finished_
  // is set first so that a send() or close() made from closed() does nothing, and moving handler_
  // out means closed() is called once.
  void finish() {
    if (finished_)
      return;
    finished_ = true;
    if (closeTimer_)
      closeTimer_->cancel();
    if (auto handler = std::move(handler_))
      handler->closed();
    // The message being written stays until its write ends. Pending reads and writes end with
    // operation_aborted.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Slot> slot_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  std::shared_ptr<WebSocketHandler> handler_;
  std::deque<std::pair<bool, std::string>> outbox_;
  std::optional<asio::steady_timer> closeTimer_;
  size_t queued_ = 0;
  bool open_ = false;
  bool reading_ = true;
  bool readPending_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool finished_ = false;
};

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(std::shared_ptr<Shared> shared, std::shared_ptr<Slot> slot, Stream&& stream)
      : shared_(std::move(shared)), slot_(std::move(slot)), stream_(std::move(stream)) {}

  // No member keeps the session alive; the pending operation does, through the shared_ptr in its
  // completion. When a handshake or read fails, no new operation starts, so the session is
  // destroyed, the socket closes and the Slot is released.
  void start() {
    beast::get_lowest_layer(stream_).expires_after(seconds(shared_->options.headerSeconds));
    if constexpr (kTls<Stream>) {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec)
                                  self->read();
                              });
    } else {
      read();
    }
  }

 private:
  void read() {
    // A Beast parser handles one message, so each request on a kept connection needs a fresh one.
    // buffer_ stays, since it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    parser_->body_limit(shared_->options.maxBody);
    // One deadline covers the wait for a request, its headers and its body. At the default of 10
    // seconds, a kept connection that stays silent that long is dropped without a response.
    beast::get_lowest_layer(stream_).expires_after(seconds(shared_->options.headerSeconds));
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) {
                       if (!ec)
                         self->handle(self->parser_->release());
                     });
  }

  // The address the request rate is counted against. The header is believed only when the socket's
  // peer is the configured proxy, and a missing, blank or overlong entry falls back to the peer.
  std::string clientAddress(const http::request<http::string_body>& req) const {
    const std::string& peer = slot_->address;
    if (shared_->options.trustedProxy.empty() || peer != shared_->options.trustedProxy)
      return peer;
    auto it = req.find("X-Forwarded-For");
    if (it == req.end())
      return peer;
    std::string value(it->value());
    auto comma = value.rfind(',');
    std::string last = comma == std::string::npos ? value : value.substr(comma + 1);
    auto begin = last.find_first_not_of(' ');
    auto end = last.find_last_not_of(' ');
    if (begin == std::string::npos || end - begin > 64)
      return peer;
    return last.substr(begin, end - begin + 1);
  }

  void handle(http::request<http::string_body> req) {
    // The app may take longer to answer than the header time, so no deadline runs meanwhile;
    // respond() sets a new one for the write.
    beast::get_lowest_layer(stream_).expires_never();
    WebRequest request;
    request.method = std::string(req.method_string());
    request.remote = clientAddress(req);
    request.websocket = websocket::is_upgrade(req);
    keepAlive_ = req.keep_alive() && !request.websocket;
    if (!parseTarget(std::string(req.target()), &request.path, &request.query))
      return respond(WebResponse::error(400, "bad request target"), req.version());
    // The rate is asked for the client's address, while admit() was asked for the socket's. Behind
    // the trusted proxy, connections therefore count against the proxy and requests against each
    // client.
    if (!shared_->gate.request(request.remote, shared_->queue.now())) {
      keepAlive_ = false;
      return respond(WebResponse::error(429, "too many requests"), req.version());
    }
    request.body = std::move(req.body());
    if (!request.websocket) {
      // The next request is read only after this response has been written, so answers keep the
      // order of the requests. The callback holds the session while the app works; dropping it
      // uncalled would end the connection.
      shared_->app.request(
          request, [self = this->shared_from_this(), version = req.version()](
                       WebResponse response) { self->respond(std::move(response), version); });
      return;
    }
    // The upgrade waits for the app; the request is kept for the handshake.
    auto kept = std::make_shared<http::request<http::string_body>>(std::move(req));
    beast::get_lowest_layer(stream_).expires_after(seconds(shared_->options.headerSeconds));
    shared_->app.upgrade(request, [self = this->shared_from_this(), kept](Upgrade upgrade) {
      // An Upgrade with neither a refusal nor a handler is answered with 500, and the connection
      // closes after either answer.
      if (upgrade.refusal || !upgrade.handler) {
        self->keepAlive_ = false;
        return self->respond(upgrade.refusal.value_or(WebResponse::error(500, "refused")),
                             kept->version());
      }
      // The stream moves into the WebSocket session together with a share of the Slot. This object
      // must not touch stream_ afterwards; it goes when the app releases the callback.
      auto ws =
          std::make_shared<WsSession<Stream>>(self->shared_, self->slot_, std::move(self->stream_));
      ws->accept(std::move(*kept), std::move(upgrade));
    });
  }

  void respond(WebResponse response, unsigned version) {
    // async_write keeps only a reference to the message, so the completion handler holds the
    // response until the write has ended.
    auto res = std::make_shared<http::response<http::string_body>>(
        http::int_to_status(unsigned(response.status)), version);
    res->set(http::field::server, "tavlio-rendezvous");
    if (!response.body.empty())
      res->set(http::field::content_type, response.contentType);
    res->set(http::field::cache_control, "no-store");
    res->body() = std::move(response.body);
    res->keep_alive(keepAlive_);
    // Sets the Content-Length from the body, so the body must be in place by now.
    res->prepare_payload();
    beast::get_lowest_layer(stream_).expires_after(seconds(shared_->options.headerSeconds));
    http::async_write(stream_, *res,
                      [self = this->shared_from_this(), res](beast::error_code ec, size_t) {
                        if (ec)
                          return;
                        if (self->keepAlive_)
                          return self->read();
                        self->shutdown();
                      });
  }

  // Over TLS the closing exchange waits for the peer, still under the deadline that respond() set.
  // Over plain TCP only the sending side is shut, and the socket closes when the session is
  // destroyed.
  void shutdown() {
    if constexpr (kTls<Stream>) {
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
        beast::error_code ignored;
        beast::get_lowest_layer(self->stream_).socket().close(ignored);
      });
    } else {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Slot> slot_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keepAlive_ = false;
};

}  // namespace

struct WebServer::Impl : std::enable_shared_from_this<WebServer::Impl> {
  Impl(AsioQueue& queue, std::shared_ptr<Shared> s)
      : shared(std::move(s)), acceptor(queue.ioContext()) {}

  void accept() {
    // The pending accept owns the Impl, so it outlives the WebServer until stop() closes the
    // acceptor and this handler runs a last time, finding it not open.
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      if (!self->acceptor.is_open())
        return;
      if (ec) {
        // Out of descriptors, for one: wait a little rather than spin.
        if (ec == asio::error::no_descriptors) {
          self->shared->log.event("accept_failed", {{"error", ec.message()}});
          self->retry = std::make_unique<asio::steady_timer>(self->acceptor.get_executor());
          self->retry->expires_after(std::chrono::milliseconds(100));
          // stop() cancels this wait, which then reports an error and does not accept again.
          self->retry->async_wait([self](beast::error_code e) {
            if (!e)
              self->accept();
          });
          return;
        }
        return self->accept();
      }
      self->admit(std::move(socket));
      self->accept();
    });
  }

  // Starts a session for one socket. A refused address is closed before any TLS or HTTP exchange,
  // so it gets no response.
  void admit(tcp::socket socket) {
    beast::error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    if (ec)
      return;
    std::string address = endpoint.address().to_string();
    if (!shared->gate.admit(address)) {
      socket.close(ec);
      return;
    }
    // Follows the successful admit() directly, so that every later way out releases the count
    // exactly once.
    auto slot = std::make_shared<Slot>(shared->gate, address);
    // Small messages go out at once instead of being held back to be joined with later ones. A
    // failure here is ignored.
    socket.set_option(tcp::no_delay(true), ec);
    if (ssl) {
      auto session = std::make_shared<HttpSession<TlsStream>>(
          shared, slot, TlsStream(beast::tcp_stream(std::move(socket)), *ssl));
      session->start();
    } else {
      auto session =
          std::make_shared<HttpSession<PlainStream>>(shared, slot, PlainStream(std::move(socket)));
      session->start();
    }
  }

  std::shared_ptr<Shared> shared;
  tcp::acceptor acceptor;
  // Null means plain TCP; admit() and tls() both decide by it.
  std::unique_ptr<asio::ssl::context> ssl;
  std::unique_ptr<asio::steady_timer> retry;
};

Result<std::unique_ptr<WebServer>> WebServer::start(AsioQueue& queue,
                                                    WebApp& app,
                                                    AddressGate& gate,
                                                    EventLog& log,
                                                    const WebServerOptions& options) {
  auto shared = std::make_shared<Shared>(Shared{queue, app, gate, log, options});
  auto impl = std::make_shared<Impl>(queue, shared);
  // True when exactly one of the two is given.
  if (options.certificateFile.empty() != options.keyFile.empty())
    return unexpected(std::string("--cert and --key go together"));
  beast::error_code ec;
  if (!options.certificateFile.empty()) {
    impl->ssl = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    // With these versions switched off, TLS 1.2 is the lowest that a client can negotiate.
    impl->ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
    impl->ssl->use_certificate_chain_file(options.certificateFile, ec);
    if (ec)
      return unexpected("cannot use the certificate " + options.certificateFile + ": " +
                        ec.message());
    impl->ssl->use_private_key_file(options.keyFile, asio::ssl::context::pem, ec);
    if (ec)
      return unexpected("cannot use the key " + options.keyFile + ": " + ec.message());
  }
  // Takes a literal IPv4 or IPv6 address; a host name such as "localhost" is an error here.
  auto address = asio::ip::make_address(options.address, ec);
  if (ec)
    return unexpected("not an address: " + options.address);
  tcp::endpoint endpoint(address, options.port);
  // Each step runs only if the one before it succeeded, so ec keeps the first failure for the
  // message below. The reuse option has to be set before bind to have an effect on it.
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec)
    impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec)
    impl->acceptor.bind(endpoint, ec);
  if (!ec)
    impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return unexpected("cannot listen on " + options.address + " port " +
                      std::to_string(options.port) + ": " + ec.message());
  impl->accept();
  return std::unique_ptr<WebServer>(new WebServer(impl));
}

WebServer::~WebServer() {
  stop();
}

// Asks the socket itself, so with options.port 0 it gives the port the system chose. After stop()
// it returns 0.
uint16_t WebServer::port() const {
  beast::error_code ec;
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

bool WebServer::tls() const {
  return impl_->ssl != nullptr;
}

// May be called more than once, and the destructor calls it again: closing a closed acceptor does
// nothing.
void WebServer::stop() {
  beast::error_code ec;
  impl_->acceptor.close(ec);
  if (impl_->retry)
    impl_->retry->cancel();
}

}  // namespace tavlio::rendezvous
