// Every Boost.Beast type lives in this file alone: it is slow to compile.
#include "platform/linux/web/beast_web_client.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <thread>

namespace tavlio {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

std::optional<SecureUrl> parseSecureUrl(const std::string& url) {
  std::string lower = url.substr(0, url.find("://"));
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Without "://" the substr above returns the whole text, so a bare "https" would match the
  // scheme. The second test refuses it, which also keeps the substr below from starting past the
  // end and throwing.
  if ((lower != "https" && lower != "wss") || url.find("://") == std::string::npos)
    return std::nullopt;
  std::string rest = url.substr(lower.size() + 3);
  size_t end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  std::string target = end == std::string::npos ? "/" : rest.substr(end);
  if (auto hash = target.find('#'); hash != std::string::npos)
    target.erase(hash);
  if (target.empty() || target[0] != '/')
    target = "/" + target;
  // Host and target are later written into the request line and the Host header, where a line
  // break would start a new header. The '@' is looked for in the authority only, so one in the
  // path is accepted.
  if (authority.empty() || authority.find('@') != std::string::npos ||
      authority.find_first_of(" \t\r\n") != std::string::npos ||
      target.find_first_of(" \t\r\n") != std::string::npos)
    return std::nullopt;
  SecureUrl u;
  u.port = "443";
  // A bracketed IPv6 host has colons of its own, so the port is looked for only behind the
  // bracket: "[::1]:8443" gives host "::1" and port "8443", "[::1]" keeps 443, and "[::1]x" or
  // "[::1]:" is refused.
  if (authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos)
      return std::nullopt;
    u.host = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':' || after.size() == 1)
        return std::nullopt;
      u.port = after.substr(1);
    }
  } else {
    // With no colon, rfind returns npos and substr(0, npos) takes the whole authority as the host.
    // A colon with nothing behind it, as in "host:", is refused instead of getting the default
    // port.
    size_t colon = authority.rfind(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      u.port = authority.substr(colon + 1);
      if (u.port.empty())
        return std::nullopt;
    }
  }
  // The order of the tests matters: with digits only, and at most five of them, std::stoi can
  // neither throw nor overflow. "0" and "65536" are refused.
  if (u.host.empty() || u.port.find_first_not_of("0123456789") != std::string::npos ||
      u.port.size() > 5 || std::stoi(u.port) == 0 || std::stoi(u.port) > 65535)
    return std::nullopt;
  u.target = target;
  return u;
}

// What the client and its sockets share: one io_context run by one thread. Since that thread alone
// runs the handlers, HttpGet and WsSession use neither locks nor strands, and their work must be
// started by posting to `io`. Each BeastWebSocket holds a shared_ptr to this, so the thread lives
// until the client and the last socket are gone.
struct BeastWebClient::Impl {
  Impl() : ssl(asio::ssl::context::tls_client), work(asio::make_work_guard(io)) {}
  // Must not run on the network thread, which cannot join itself; requests and sessions therefore
  // hold no reference to Impl. stop() makes run() return without waiting for pending operations,
  // and the join ensures that no handler is still running when the members are destroyed.
  ~Impl() {
    work.reset();
    io.stop();
    if (thread.joinable())
      thread.join();
  }
  asio::io_context io;
  asio::ssl::context ssl;
  // Keeps run() from returning while nothing is pending, as between two requests.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;
};

namespace {

// TLS for `host`: its name in the handshake, and the certificate checked against it.
bool prepareTls(TlsStream& stream, const std::string& host, beast::error_code& ec) {
  SSL* ssl = stream.native_handle();
  boost::system::error_code addressError;
  // The parsed address is thrown away; only the error code counts, which tells a literal address
  // from a DNS name.
  asio::ip::make_address(host, addressError);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (!addressError) {
    // The certificate must list this very address. No server name is sent, because that TLS
    // extension carries DNS names only.
    if (!X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())) {
      ec = beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
      return false;
    }
  } else {
    // Two separate settings: the first tells the server which name is wanted, the second is the
    // name OpenSSL compares the certificate with. Without the second, a validly signed certificate
    // for another host would pass.
    if (!SSL_set_tlsext_host_name(ssl, host.c_str()) || !SSL_set1_host(ssl, host.c_str())) {
      ec = beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
      return false;
    }
  }
  stream.set_verify_mode(asio::ssl::verify_peer);
  return true;
}

// Truncates to whole milliseconds, with a floor of one: 2.5 gives 2500 ms, while 0 or a negative
// value gives 1 ms.
std::chrono::milliseconds toDuration(double seconds) {
  return std::chrono::milliseconds(static_cast<int64_t>(std::max(0.001, seconds) * 1000));
}

// One GET, start to end on the client's thread.
class HttpGet : public std::enable_shared_from_this<HttpGet> {
 public:
  HttpGet(BeastWebClient::Impl& impl,
          SecureUrl url,
          double timeout,
          std::shared_ptr<SerialQueue> queue,
          std::function<void(Result<HttpResponse, WebError>)> done)
      : resolver_(impl.io),
        stream_(impl.io, impl.ssl),
        url_(std::move(url)),
        timeout_(timeout),
        queue_(std::move(queue)),
        done_(std::move(done)) {}

  // Each step is started from the handler of the one before, and a failing step goes to fail() and
  // starts nothing more. The handlers' `self` is what keeps the request alive, so a shared_ptr
  // must own the object before this is called.
  void run() {
    beast::error_code ec;
    if (!prepareTls(stream_, url_.host, ec))
      return fail(ec, "TLS set-up");
    // Fixed once, before the lookup, so a slow lookup leaves less for the rest: with a timeout of
    // 10 s and a lookup of 3 s, connect through read share the remaining 7 s.
    deadline_ = std::chrono::steady_clock::now() + toDuration(timeout_);
    auto self = shared_from_this();
    resolver_.async_resolve(url_.host, url_.port, [self](beast::error_code ec, auto results) {
      if (ec)
        return self->fail(ec, "resolve");
      beast::get_lowest_layer(self->stream_).expires_at(self->deadline_);
      beast::get_lowest_layer(self->stream_)
          .async_connect(results, [self](beast::error_code ec, auto) {
            if (ec)
              return self->fail(ec, "connect");
            self->stream_.async_handshake(asio::ssl::stream_base::client,
                                          [self](beast::error_code ec) { self->shaken(ec); });
          });
    });
  }

 private:
  // Whatever the HTTP status, a complete response is a success carrying that status and body;
  // errors stand for transport and parsing failures. Redirects are not followed.
  void shaken(beast::error_code ec) {
    if (ec)
      return fail(ec, "TLS handshake");
    request_.version(11);
    request_.method(http::verb::get);
    request_.target(url_.target);
    request_.set(http::field::host, url_.host + ":" + url_.port);
    request_.set(http::field::user_agent, "tavlio");
    // The connection serves this one request, so the server is asked to close it after the
    // response.
    request_.set(http::field::connection, "close");
    auto self = shared_from_this();
    http::async_write(stream_, request_, [self](beast::error_code ec, size_t) {
      if (ec)
        return self->fail(ec, "write");
      // Caps the body at 1 MiB (1048576 bytes). A longer one makes the read fail, so the caller
      // gets an error and not a shortened body.
      self->parser_.body_limit(1024 * 1024);
      http::async_read(self->stream_, self->buffer_, self->parser_,
                       [self](beast::error_code ec, size_t) {
                         if (ec)
                           return self->fail(ec, "read");
                         auto& res = self->parser_.get();
                         self->finish(HttpResponse{static_cast<int>(res.result_int()), res.body()});
                         // The response is complete and already handed on, so the outcome of the
                         // shutdown no longer matters.
                         beast::error_code ignored;
                         beast::get_lowest_layer(self->stream_).socket().shutdown(
                             tcp::socket::shutdown_both, ignored);
                       });
    });
  }
  void fail(beast::error_code ec, const char* step) {
    finish(unexpected(WebError{std::string(step) + ": " + ec.message()}));
  }
  // The one exit for success and failure. A moved-from std::function is in an unspecified state,
  // so done_ is also set to null, and that null turns a second call into a no-op.
  void finish(Result<HttpResponse, WebError> result) {
    if (!done_)
      return;
    auto done = std::move(done_);
    done_ = nullptr;
    queue_->async([done, result = std::move(result)]() mutable { done(std::move(result)); });
  }

  tcp::resolver resolver_;
  TlsStream stream_;
  SecureUrl url_;
  double timeout_;
  std::chrono::steady_clock::time_point deadline_;
  std::shared_ptr<SerialQueue> queue_;
  std::function<void(Result<HttpResponse, WebError>)> done_;
  http::request<http::empty_body> request_;
  http::response_parser<http::string_body> parser_;
  beast::flat_buffer buffer_;
};

// The user's side of a WebSocket: the callbacks, on its queue.
class BeastWebSocket;

// The network side of a WebSocket, on the client's thread. Events go to the front through the
// queue, and only while the front is alive (checked there, where it lives and dies).
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(BeastWebClient::Impl& impl,
            SecureUrl url,
            WebSocketOptions options,
            std::shared_ptr<SerialQueue> queue)
      : resolver_(impl.io),
        ws_(impl.io, impl.ssl),
        url_(std::move(url)),
        options_(options),
        queue_(std::move(queue)) {}

  std::weak_ptr<BeastWebSocket> front;  // set once, before start

  // The same chain as in HttpGet with a WebSocket handshake at the end, but openTimeout starts
  // only after the lookup and then covers the three remaining steps together. As there, the
  // handlers' `self` keeps the session alive.
  void start() {
    beast::error_code ec;
    if (!prepareTls(ws_.next_layer(), url_.host, ec))
      return end(ec, "TLS set-up");
    auto self = shared_from_this();
    resolver_.async_resolve(url_.host, url_.port, [self](beast::error_code ec, auto results) {
      if (ec)
        return self->end(ec, "resolve");
      // close() may have run during the lookup, when there was no connection to close yet; going
      // on would open one that nobody wants.
      if (self->closing_)
        return;
      auto& tcpStream = beast::get_lowest_layer(self->ws_);
      tcpStream.expires_after(toDuration(self->options_.openTimeout));
      tcpStream.async_connect(results, [self](beast::error_code ec, auto) {
        if (ec)
          return self->end(ec, "connect");
        self->ws_.next_layer().async_handshake(asio::ssl::stream_base::client,
                                               [self](beast::error_code ec) { self->shaken(ec); });
      });
    });
  }

  // Messages sent before the handshake is done wait in writes_. Beast allows one write at a time
  // on a stream, so a write is started here only when this message is alone in the deque;
  // otherwise the completion of the one before it leads on to it.
  void sendMessage(bool text, std::string data, WebCompletion done) {
    if (closing_ || failed_) {
      complete(std::move(done), WebError{"the socket is closed"});
      return;
    }
    writes_.push_back({text, std::move(data), std::move(done)});
    if (open_ && writes_.size() == 1)
      writeNext();
  }

  // The caller's own close. Setting closing_ first makes sendMessage() refuse and finishEnd()
  // return early, so the errors this causes in pending operations are not reported as the end of
  // the socket.
  void close(uint16_t code) {
    if (closing_)
      return;
    closing_ = true;
    failWrites("the socket was closed");
    resolver_.cancel();
    // There is no WebSocket yet on which to send a close frame, so the TCP connection is simply
    // closed, which ends a pending connect or handshake with an error.
    if (!open_) {
      beast::get_lowest_layer(ws_).close();
      return;
    }
    // Keeps the session alive through the closing handshake, as the front may be gone by then.
    auto self = shared_from_this();
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
    ws_.async_close(websocket::close_reason(code), [self](beast::error_code) {
      beast::get_lowest_layer(self->ws_).close();
    });
  }

 private:
  struct Write {
    bool text;
    std::string data;
    WebCompletion done;
  };

  void shaken(beast::error_code ec) {
    if (ec)
      return end(ec, "TLS handshake");
    if (closing_)
      return;
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(http::field::user_agent, "tavlio");
    }));
    // A size of zero selects 16 MiB (16777216 bytes). A larger message makes the read fail, which
    // ends the socket with an error.
    ws_.read_message_max(options_.maxMessageSize ? options_.maxMessageSize : 16 * 1024 * 1024);
    auto self = shared_from_this();
    ws_.async_handshake(url_.host + ":" + url_.port, url_.target, [self](beast::error_code ec) {
      if (ec)
        return self->end(ec, "WebSocket handshake");
      if (self->closing_)
        return;
      // From here the socket's own time-outs apply; keep-alive pings are the caller's.
      beast::get_lowest_layer(self->ws_).expires_never();
      websocket::stream_base::timeout t = websocket::stream_base::timeout::suggested(
          beast::role_type::client);
      t.keep_alive_pings = false;
      self->ws_.set_option(t);
      // The open notice is queued before the first read starts, so it goes ahead of the messages.
      // One call of writeNext() is enough for those collected while connecting, since each
      // completion starts the next.
      self->open_ = true;
      self->notifyOpen();
      self->read();
      if (!self->writes_.empty())
        self->writeNext();
    });
  }
  void notifyOpen();
  void notifyText(std::string text);
  void notifyBinary(std::string data);
  void notifyEnd(std::optional<WebError> error);

  // Handles one message at a time and starts the next read only after handing this one on, which
  // keeps them in order of arrival. The peer's orderly close appears as websocket::error::closed
  // and ends the socket without an error; other failures carry one.
  void read() {
    auto self = shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, size_t) {
      if (self->closing_)
        return;
      if (ec == websocket::error::closed)
        return self->finishEnd(std::nullopt);
      if (ec)
        return self->end(ec, "read");
      std::string data = beast::buffers_to_string(self->buffer_.data());
      // Otherwise the next message would be appended to these bytes.
      self->buffer_.consume(self->buffer_.size());
      if (self->ws_.got_text())
        self->notifyText(std::move(data));
      else
        self->notifyBinary(std::move(data));
      self->read();
    });
  }

  void writeNext() {
    if (writes_.empty() || closing_)
      return;
    auto self = shared_from_this();
    Write& w = writes_.front();
    // Text or binary is a setting of the stream, not of the single write, so it is set again
    // before each message.
    ws_.text(w.text);
    ws_.async_write(asio::buffer(w.data), [self](beast::error_code ec, size_t) {
      if (self->writes_.empty())
        return;  // failed meanwhile by close()
      // Taken off the deque before anything is reported, so a failed message gets its own error
      // here and is not reported again by the failWrites() that end() runs.
      Write done = std::move(self->writes_.front());
      self->writes_.pop_front();
      if (ec) {
        self->complete(std::move(done.done), WebError{"write: " + ec.message()});
        self->end(ec, "write");
        return;
      }
      self->complete(std::move(done.done), std::nullopt);
      self->writeNext();
    });
  }

  // Completions go through the queue, so the caller's code does not run on the network thread or
  // inside sendMessage(). An empty `done` is allowed.
  void complete(WebCompletion done, std::optional<WebError> error) {
    if (done)
      queue_->async([done = std::move(done), error] { done(error); });
  }
  void failWrites(const std::string& why) {
    auto writes = std::move(writes_);
    writes_.clear();
    for (auto& w : writes)
      complete(std::move(w.done), WebError{why});
  }
  void end(beast::error_code ec, const char* step) {
    finishEnd(WebError{std::string(step) + ": " + ec.message()});
  }
  // Ends the socket for a failure or a close by the peer; the first call wins. A broken connection
  // can fail the pending read and the pending write, and failed_ keeps the second from giving
  // another notice. A null error means that the peer closed in an orderly way.
  void finishEnd(std::optional<WebError> error) {
    if (failed_ || closing_)
      return;
    failed_ = true;
    failWrites(error ? error->message : "the peer closed the socket");
    beast::get_lowest_layer(ws_).close();
    notifyEnd(std::move(error));
  }

  tcp::resolver resolver_;
  websocket::stream<TlsStream> ws_;
  SecureUrl url_;
  WebSocketOptions options_;
  std::shared_ptr<SerialQueue> queue_;
  beast::flat_buffer buffer_;
  std::deque<Write> writes_;
  bool open_ = false;
  bool closing_ = false;
  bool failed_ = false;
};

// closed_ and the callbacks belong to the queue, the session's state to the network thread;
// neither side has a lock, so the methods must be called on the queue. Calls are posted to a
// single thread, so start, sends and close take effect in the order they were made.
class BeastWebSocket : public WebSocket, public std::enable_shared_from_this<BeastWebSocket> {
 public:
  BeastWebSocket(std::shared_ptr<BeastWebClient::Impl> impl, std::shared_ptr<WsSession> session)
      : impl_(std::move(impl)), session_(std::move(session)) {}
  // 1001 is the "going away" code of RFC 6455. After an explicit close() this does nothing, so the
  // first code given stands.
  ~BeastWebSocket() override { close(1001); }

  void start() override {
    asio::post(impl_->io, [s = session_] { s->start(); });
  }
  void sendText(std::string text, WebCompletion done) override {
    asio::post(impl_->io, [s = session_, text = std::move(text), done = std::move(done)]() mutable {
      s->sendMessage(true, std::move(text), std::move(done));
    });
  }
  void sendBinary(Bytes data, WebCompletion done) override {
    asio::post(impl_->io, [s = session_, data = std::string(data.begin(), data.end()),
                           done = std::move(done)]() mutable {
      s->sendMessage(false, std::move(data), std::move(done));
    });
  }
  void close(uint16_t code) override {
    if (closed_)
      return;
    closed_ = true;
    // Releases what the callbacks captured right away, even if the socket object is kept for
    // longer.
    onOpen = nullptr;
    onText = nullptr;
    onBinary = nullptr;
    onEnd = nullptr;
    asio::post(impl_->io, [s = session_, code] { s->close(code); });
  }
  bool closed() const { return closed_; }

 private:
  std::shared_ptr<BeastWebClient::Impl> impl_;
  std::shared_ptr<WsSession> session_;
  bool closed_ = false;
};

// The front is made and destroyed on its queue, so looking it up there is safe.
template <typename Fn>
void toFront(const std::shared_ptr<SerialQueue>& queue, std::weak_ptr<BeastWebSocket> front, Fn fn) {
  queue->async([front, fn = std::move(fn)]() mutable {
    auto f = front.lock();
    // A front can be closed and still be held, so the pointer alone is not enough: events queued
    // before the close are dropped here.
    if (f && !f->closed())
      fn(*f);
  });
}

void WsSession::notifyOpen() {
  toFront(queue_, front, [](BeastWebSocket& f) {
    if (f.onOpen)
      f.onOpen();
  });
}

void WsSession::notifyText(std::string text) {
  toFront(queue_, front, [text = std::move(text)](BeastWebSocket& f) mutable {
    if (f.onText)
      f.onText(std::move(text));
  });
}

void WsSession::notifyBinary(std::string data) {
  toFront(queue_, front, [data = std::move(data)](BeastWebSocket& f) {
    if (f.onBinary)
      f.onBinary(Bytes(data.begin(), data.end()));
  });
}

void WsSession::notifyEnd(std::optional<WebError> error) {
  toFront(queue_, front, [error = std::move(error)](BeastWebSocket& f) mutable {
    // Moved into a local first, so the function stays alive while it runs even if it closes or
    // drops the socket, which clears onEnd.
    if (auto end = std::move(f.onEnd))
      end(std::move(error));
  });
}

}  // namespace

// The TLS context is set up completely before the thread starts and is not changed afterwards, so
// it needs no lock. The extra CA file adds to the system's certificates and does not replace them.
Result<std::shared_ptr<BeastWebClient>> BeastWebClient::create(const std::string& extraCaFile) {
  auto impl = std::make_shared<Impl>();
  beast::error_code ec;
  impl->ssl.set_default_verify_paths(ec);
  if (ec)
    return unexpected("cannot load the system's CA certificates: " + ec.message());
  if (!extraCaFile.empty()) {
    impl->ssl.load_verify_file(extraCaFile, ec);
    if (ec)
      return unexpected("cannot load the CA file " + extraCaFile + ": " + ec.message());
  }
  impl->ssl.set_verify_mode(asio::ssl::verify_peer);
  SSL_CTX_set_min_proto_version(impl->ssl.native_handle(), TLS1_2_VERSION);
  impl->thread = std::thread([io = &impl->io] { io->run(); });
  // The constructor is private, which std::make_shared could not reach.
  return std::shared_ptr<BeastWebClient>(new BeastWebClient(impl));
}

BeastWebClient::BeastWebClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

BeastWebClient::~BeastWebClient() = default;

void BeastWebClient::get(const std::string& url,
                         double timeout,
                         std::shared_ptr<SerialQueue> queue,
                         std::function<void(Result<HttpResponse, WebError>)> done) {
  auto parsed = parseSecureUrl(url);
  if (!parsed) {
    // Even a refused URL is reported through the queue, so `done` does not run inside this call.
    queue->async([done] { done(unexpected(WebError{"not an https URL"})); });
    return;
  }
  auto request = std::make_shared<HttpGet>(*impl_, *parsed, timeout, queue, std::move(done));
  asio::post(impl_->io, [request] { request->run(); });
}

// Returns null for a refused URL. Nothing is connected before start(), which leaves the owner time
// to set its callbacks.
std::unique_ptr<WebSocket> BeastWebClient::webSocket(const std::string& url,
                                                     WebSocketOptions options,
                                                     std::shared_ptr<SerialQueue> queue) {
  auto parsed = parseSecureUrl(url);
  if (!parsed)
    return nullptr;
  auto session = std::make_shared<WsSession>(*impl_, *parsed, options, std::move(queue));
  auto front = std::make_shared<BeastWebSocket>(impl_, session);
  // Weak because the front holds the session: a shared_ptr here would form a cycle, and neither
  // would be destroyed.
  session->front = front;
  // The owner gets a unique socket; the weak reference the session holds lives in the shared
  // one, which this forwarder keeps.
  class Owned : public WebSocket {
   public:
    // The forwarders look up this object's callbacks when an event comes, so the owner can set
    // them after construction. They capture a bare `this` and must be gone before it is; the
    // close() in the destructor clears them.
    explicit Owned(std::shared_ptr<BeastWebSocket> f) : f_(std::move(f)) {
      f_->onOpen = [this] {
        if (onOpen)
          onOpen();
      };
      f_->onText = [this](std::string t) {
        if (onText)
          onText(std::move(t));
      };
      f_->onBinary = [this](Bytes b) {
        if (onBinary)
          onBinary(std::move(b));
      };
      f_->onEnd = [this](std::optional<WebError> e) {
        if (auto end = std::move(onEnd))
          end(std::move(e));
      };
    }
    ~Owned() override { f_->close(1001); }
    void start() override { f_->start(); }
    void sendText(std::string text, WebCompletion done) override {
      f_->sendText(std::move(text), std::move(done));
    }
    void sendBinary(Bytes data, WebCompletion done) override {
      f_->sendBinary(std::move(data), std::move(done));
    }
    void close(uint16_t code) override { f_->close(code); }

   private:
    std::shared_ptr<BeastWebSocket> f_;
  };
  return std::make_unique<Owned>(front);
}

}  // namespace tavlio
