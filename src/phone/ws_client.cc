/*
 * Provides WebSocket clients and single HTTP requests over plain TCP or TLS, all on the queue's
 * io_context. Both parse the URL, take a TLS context if the scheme asks for one, and go through
 * connectStream(), which ends in one error text or an empty string. makeWsClient() returns a
 * WsHolder that creates the fitting WsClient on open() and forwards its events. Pending handlers
 * share ownership of WsClient and HttpCall, so these outlive the caller's interest; `ended_` makes
 * late WsClient handlers harmless to its state.
 */
#include "phone/ws_client.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <nlohmann/json.hpp>

namespace tavlio {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

struct Url {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string target;
  std::string hostHeader;
};

std::optional<Url> parseUrl(const std::string& url) {
  Url u;
  auto sep = url.find("://");
  if (sep == std::string::npos)
    return std::nullopt;
  std::string scheme = url.substr(0, sep);
  if (scheme == "wss" || scheme == "https")
    u.tls = true;
  else if (scheme != "ws" && scheme != "http")
    return std::nullopt;
  std::string rest = url.substr(sep + 3);
  // A query may follow the host directly, so '?' ends the authority as well as '/'.
  auto slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  u.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (u.target[0] == '?')
    u.target = "/" + u.target;
  // User names and passwords in the URL are refused rather than sent or ignored.
  if (authority.empty() || authority.find('@') != std::string::npos)
    return std::nullopt;
  // An IPv6 address contains colons itself, so the port can be looked for only after the closing
  // bracket.
  if (authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos)
      return std::nullopt;
    // Brackets belong in the Host header, but the resolver and the certificate check need the bare
    // address.
    u.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      u.port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos)
      u.port = authority.substr(colon + 1);
  }
  if (u.port.empty())
    u.port = u.tls ? "443" : "80";
  u.hostHeader = authority;
  return u;
}

std::chrono::steady_clock::duration seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(s));
}

std::shared_ptr<asio::ssl::context> clientContext(const WsClientOptions& options,
                                                  std::string* error) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                   asio::ssl::context::no_tlsv1_1);
  beast::error_code ec;
  ctx->set_default_verify_paths(ec);
  if (!options.caFile.empty()) {
    // Adds to the system's authorities instead of replacing them, so a private CA and public ones
    // work side by side. A file that can't be loaded stops the connection here with a readable
    // text.
    ctx->load_verify_file(options.caFile, ec);
    if (ec) {
      *error = "cannot use the CA file " + options.caFile + ": " + ec.message();
      return nullptr;
    }
  }
  // This checks the certificate chain only; that the certificate belongs to the wanted host is set
  // up per connection in expectPeer().
  ctx->set_verify_mode(asio::ssl::verify_peer);
  return ctx;
}

// Names the server the certificate must be for: its IP address or its host name (and SNI).
bool expectPeer(SSL* ssl, const std::string& host) {
  beast::error_code ec;
  // Used as a test: a host that parses as an address is matched against the certificate's IP
  // entries and gets no SNI, which carries host names only.
  asio::ip::make_address(host, ec);
  if (!ec)
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

// "403: this phone is not paired with this computer" from a refusal's status and JSON body.
std::string refusalText(unsigned status, const std::string& body) {
  std::string reason;
  // With exceptions off, a body that isn't JSON gives a discarded value, which is no object; the
  // text is then the bare status, such as "502".
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_object() && doc.contains("error") && doc["error"].is_string())
    reason = doc["error"].get<std::string>();
  return std::to_string(status) + (reason.empty() ? "" : ": " + reason);
}

template <class Stream>
constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

template <class Stream>
Stream makeStream(asio::io_context& io, asio::ssl::context* ctx) {
  // Must be decided at compile time, as the two stream types have different constructors. The
  // context is dereferenced for TLS only, so plain callers pass null.
  if constexpr (kTls<Stream>)
    return Stream(io, *ctx);
  else
    return Stream(io);
}

// Resolves, connects and (for TLS) shakes hands; done(error text or empty).
template <class Stream>
void connectStream(std::shared_ptr<tcp::resolver> resolver,
                   Stream& stream,
                   const Url& url,
                   double timeout,
                   std::function<void(std::string)> done) {
  // The stream is held by reference, so whoever calls must keep it alive through `done`; both
  // callers do so by capturing a shared pointer to themselves in it.
  resolver->async_resolve(
      url.host, url.port,
      [resolver, &stream, url, timeout, done](beast::error_code ec,
                                              tcp::resolver::results_type results) {
        if (ec)
          return done("cannot resolve " + url.host + ": " + ec.message());
        // Sets one deadline for connecting and the TLS handshake together. Name resolution comes
        // before it and isn't covered. The deadline stays on the stream afterwards until someone
        // changes it.
        beast::get_lowest_layer(stream).expires_after(seconds(timeout));
        beast::get_lowest_layer(stream).async_connect(
            results, [&stream, url, done](beast::error_code e, const tcp::endpoint&) {
              if (e)
                return done("cannot connect to " + url.hostHeader + ": " + e.message());
              if constexpr (kTls<Stream>) {
                // Has to come before the handshake, which is where OpenSSL compares the
                // certificate with the expected name.
                if (!expectPeer(stream.native_handle(), url.host))
                  return done("cannot check the certificate of " + url.host);
                stream.async_handshake(
                    asio::ssl::stream_base::client, [url, done](beast::error_code h) {
                      done(h ? "TLS with " + url.hostHeader + " failed: " + h.message() : "");
                    });
              } else {
                done("");
              }
            });
      });
}

template <class Stream>
class WsClient : public MessageSocket, public std::enable_shared_from_this<WsClient<Stream>> {
 public:
  WsClient(AsioQueue& queue, WsClientOptions options, std::shared_ptr<asio::ssl::context> ctx)
      : queue_(queue),
        options_(std::move(options)),
        ctx_(std::move(ctx)),
        resolver_(std::make_shared<tcp::resolver>(queue.ioContext())),
        ws_(makeStream<Stream>(queue.ioContext(), ctx_.get())) {}

  void openUrl(const Url& url) {
    auto self = this->shared_from_this();
    connectStream<Stream>(resolver_, ws_.next_layer(), url, options_.connectSeconds,
                          [self, url](std::string error) {
                            // close() may have ended the client during the connection attempt, and
                            // its onClose has then been delivered already.
                            if (self->ended_)
                              return;
                            if (!error.empty())
                              return self->end(error);
                            self->handshake(url);
                          });
  }

  void open(const std::string&) override {}  // see makeWsClient: the holder opens
  void sendText(std::string text) override { enqueue(true, std::move(text), nullptr); }
  void sendBinary(std::string data,
                  std::function<void(std::optional<std::string>)> completion) override {
    enqueue(false, std::move(data), std::move(completion));
  }
  void close() override {
    if (ended_)
      return;
    // Before the WebSocket handshake is done there is nobody to say goodbye to, so the socket is
    // just closed and the end reported at once.
    if (!open_) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      return end(std::nullopt);
    }
    closing_ = true;
    // With a write under way the close frame waits: write() sends it once the outbox is empty, so
    // messages queued before close() still go out first.
    if (!writing_)
      sendClose();
  }

 private:
  void handshake(const Url& url) {
    auto self = this->shared_from_this();
    ws_.read_message_max(options_.maxMessage);
    // Sends each message as one frame instead of splitting it at the write buffer's size.
    ws_.auto_fragment(false);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(http::field::user_agent, "tavlio-phone"); }));
    ws_.async_handshake(response_, url.hostHeader, url.target, [self](beast::error_code ec) {
      if (self->ended_)
        return;
      // The server answered with plain HTTP instead of upgrading. response_ holds that answer, so
      // the user reads something like "refused: 403: this phone is not paired with this computer".
      if (ec == websocket::error::upgrade_declined)
        return self->end("refused: " +
                         refusalText(self->response_.result_int(), self->response_.body()));
      if (ec)
        return self->end("WebSocket handshake failed: " + ec.message());
      // Lifts the connect deadline, which would otherwise cut off a healthy session after
      // connectSeconds.
      beast::get_lowest_layer(self->ws_).expires_never();
      self->open_ = true;
      if (self->onOpen)
        self->onOpen();
      self->read();
      // Sends what was queued before the handshake finished. If onOpen sent something itself,
      // writing_ is already set and that chain takes the rest along.
      if (!self->outbox_.empty() && !self->writing_)
        self->write();
    });
  }

  void read() {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, size_t) {
      if (self->ended_)
        return;
      if (ec) {
        // A close frame from the other side is a normal end and carries no error.
        if (ec == websocket::error::closed)
          return self->end(std::nullopt);
        return self->end("connection to the service lost: " + ec.message());
      }
      std::string message = beast::buffers_to_string(self->buffer_.data());
      // async_read appends to buffer_, so without this the next message would begin with the bytes
      // of this one. The message was copied out above for that reason.
      self->buffer_.consume(self->buffer_.size());
      bool text = self->ws_.got_text();
      if (text && self->onText)
        self->onText(std::move(message));
      else if (!text && self->onBinary)
        self->onBinary(std::move(message));
      // The callback may have closed the client. The next read starts only after it returns, so
      // messages are delivered one at a time and in order.
      if (!self->ended_)
        self->read();
    });
  }

  struct Out {
    bool text;
    std::string data;
    std::function<void(std::optional<std::string>)> completion;
  };

  void enqueue(bool text,
               std::string data,
               std::function<void(std::optional<std::string>)> completion) {
    if (ended_ || closing_) {
      // The refusal goes through the queue, so the completion doesn't run inside the caller's
      // send.
      if (completion)
        queue_.async([completion] { completion(std::string("the connection has ended")); });
      return;
    }
    outbox_.push_back(Out{text, std::move(data), std::move(completion)});
    // Otherwise the message waits: the handshake handler starts the first write, and each finished
    // write starts the next.
    if (open_ && !writing_)
      write();
  }

  void write() {
    // The end of the write chain, and the place where a close() postponed during a write is
    // carried out.
    if (outbox_.empty()) {
      writing_ = false;
      if (closing_)
        sendClose();
      return;
    }
    writing_ = true;
    // Text or binary is a setting of the stream and not of the single write, so it is set anew for
    // each message.
    ws_.text(outbox_.front().text);
    auto self = this->shared_from_this();
    ws_.async_write(asio::buffer(outbox_.front().data), [self](beast::error_code ec, size_t) {
      if (self->outbox_.empty())
        return;
      // Taken out before the completion runs, while writing_ stays true: a send from inside the
      // completion then only appends, and the write() below picks it up.
      Out done = std::move(self->outbox_.front());
      self->outbox_.pop_front();
      if (done.completion)
        done.completion(ec ? std::optional(ec.message()) : std::nullopt);
      if (ec) {
        // Nothing is in flight any more, so end() must not hold back the front message for a
        // handler that won't come.
        self->writing_ = false;
        return self->end("connection to the service lost: " + ec.message());
      }
      if (!self->ended_)
        self->write();
    });
  }

  void sendClose() {
    auto self = this->shared_from_this();
    ws_.async_close(websocket::close_code::normal, [self](beast::error_code) {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
      // Ends without an error whether or not the closing handshake succeeded, since the close was
      // asked for here.
      self->end(std::nullopt);
    });
  }

  void end(std::optional<std::string> error) {
    if (ended_)
      return;
    ended_ = true;
    // The message being written stays for its write's handler, which completes it.
    std::deque<Out> pending;
    // Taken from the back and put in front, which keeps the order. With A being written and B and
    // C waiting, C moves first, then B, so pending is B, C and A stays.
    while (outbox_.size() > (writing_ ? 1u : 0u)) {
      pending.push_front(std::move(outbox_.back()));
      outbox_.pop_back();
    }
    for (auto& out : pending)
      if (out.completion)
        out.completion(std::string("the connection has ended"));
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    // Moved to a local first, so the callback can clear or replace the member, or drop its holder,
    // while it is running.
    if (auto onClose = std::move(this->onClose))
      onClose(std::move(error));
    onOpen = nullptr;
    onText = nullptr;
    onBinary = nullptr;
  }

  AsioQueue& queue_;
  WsClientOptions options_;
  // Must be declared before ws_: members are initialized in this order, and ws_ is built from the
  // context.
  std::shared_ptr<asio::ssl::context> ctx_;
  std::shared_ptr<tcp::resolver> resolver_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  websocket::response_type response_;
  std::deque<Out> outbox_;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool ended_ = false;
};

// What makeWsClient hands out: owns the client for its holder and opens it on open().
class WsHolder : public MessageSocket {
 public:
  WsHolder(AsioQueue& queue, WsClientOptions options) : queue_(queue), options_(options) {}
  // The client's callbacks point back to this holder, so they are cleared before close(). An open
  // client may still be sending its goodbye after the holder is gone, kept alive by its own
  // handlers.
  ~WsHolder() override {
    if (socket_) {
      socket_->onOpen = nullptr;
      socket_->onText = nullptr;
      socket_->onBinary = nullptr;
      socket_->onClose = nullptr;
      socket_->close();
    }
  }

  void open(const std::string& text) override {
    auto url = parseUrl(text);
    std::string error;
    if (!url)
      return fail("not a ws:// or wss:// URL: " + text);
    if (url->tls) {
      auto ctx = clientContext(options_, &error);
      if (!ctx)
        return fail(error);
      auto client = std::make_shared<WsClient<TlsStream>>(queue_, options_, ctx);
      // Wired before openUrl(), so each event of the new client finds its way to the holder.
      wire(client);
      client->openUrl(*url);
    } else {
      auto client = std::make_shared<WsClient<PlainStream>>(queue_, options_, nullptr);
      wire(client);
      client->openUrl(*url);
    }
  }
  void sendText(std::string text) override {
    if (socket_)
      socket_->sendText(std::move(text));
  }
  void sendBinary(std::string data,
                  std::function<void(std::optional<std::string>)> completion) override {
    // Before open() there is no client to complete the message, so the holder answers the
    // completion itself, again from the queue.
    if (socket_)
      socket_->sendBinary(std::move(data), std::move(completion));
    else if (completion)
      queue_.async([completion] { completion(std::string("not open")); });
  }
  void close() override {
    if (socket_)
      socket_->close();
  }

 private:
  void wire(std::shared_ptr<MessageSocket> socket) {
    socket_ = socket;
    // Looks up the holder's callback when the event arrives, so it can be set or changed after
    // open().
    socket->onOpen = [this] {
      if (onOpen)
        onOpen();
    };
    socket->onText = [this](std::string t) {
      if (onText)
        onText(std::move(t));
    };
    socket->onBinary = [this](std::string b) {
      if (onBinary)
        onBinary(std::move(b));
    };
    socket->onClose = [this](std::optional<std::string> error) {
      // Taken out of the holder before the call, since the callback may well destroy the holder.
      if (auto close = std::move(onClose))
        close(std::move(error));
    };
  }
  void fail(std::string error) {
    queue_.async([this, error] {
      if (auto close = std::move(onClose))
        close(error);
    });
  }

  AsioQueue& queue_;
  WsClientOptions options_;
  std::shared_ptr<MessageSocket> socket_;
};

template <class Stream>
struct HttpCall : std::enable_shared_from_this<HttpCall<Stream>> {
  HttpCall(AsioQueue& queue, std::shared_ptr<asio::ssl::context> c)
      : ctx(std::move(c)),
        resolver(std::make_shared<tcp::resolver>(queue.ioContext())),
        stream(makeStream<Stream>(queue.ioContext(), ctx.get())) {}

  void run(const Url& url,
           http::verb verb,
           std::string body,
           double timeout,
           std::function<void(HttpAnswer)> done) {
    auto self = this->shared_from_this();
    request = http::request<http::string_body>(verb, url.target, 11);
    request.set(http::field::host, url.hostHeader);
    request.set(http::field::user_agent, "tavlio-phone");
    if (verb == http::verb::post)
      request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
    // Fills in the length header from the body, so it must follow the body's assignment.
    request.prepare_payload();
    // `self` travels from handler to handler and is the sole owner of the call, which is freed
    // after the last one. The deadline set while connecting is not renewed, so it also bounds the
    // write and the read.
    connectStream<Stream>(resolver, stream, url, timeout, [self, done](std::string error) {
      // Status 0 with an error text means no HTTP answer came. A refusal such as 403 is an answer:
      // it has its status and body, and an empty error.
      if (!error.empty())
        return done(HttpAnswer{0, "", error});
      http::async_write(self->stream, self->request, [self, done](beast::error_code ec, size_t) {
        if (ec)
          return done(HttpAnswer{0, "", ec.message()});
        http::async_read(
            self->stream, self->buffer, self->response, [self, done](beast::error_code e, size_t) {
              if (e)
                return done(HttpAnswer{0, "", e.message()});
              done(HttpAnswer{int(self->response.result_int()), self->response.body(), ""});
            });
      });
    });
  }

  std::shared_ptr<asio::ssl::context> ctx;
  std::shared_ptr<tcp::resolver> resolver;
  Stream stream;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::response<http::string_body> response;
};

}  // namespace

std::unique_ptr<MessageSocket> makeWsClient(AsioQueue& queue, WsClientOptions options) {
  return std::make_unique<WsHolder>(queue, std::move(options));
}

void httpRequest(AsioQueue& queue,
                 const WsClientOptions& options,
                 const std::string& method,
                 const std::string& url,
                 const std::string& body,
                 std::function<void(HttpAnswer)> done) {
  auto u = parseUrl(url);
  if (!u)
    return queue.async([done, url] { done(HttpAnswer{0, "", "not an http(s) URL: " + url}); });
  // Anything but exactly "POST" is sent as GET.
  http::verb verb = method == "POST" ? http::verb::post : http::verb::get;
  if (u->tls) {
    std::string error;
    auto ctx = clientContext(options, &error);
    if (!ctx)
      return queue.async([done, error] { done(HttpAnswer{0, "", error}); });
    std::make_shared<HttpCall<TlsStream>>(queue, ctx)
        ->run(*u, verb, body, options.connectSeconds, done);
  } else {
    std::make_shared<HttpCall<PlainStream>>(queue, nullptr)
        ->run(*u, verb, body, options.connectSeconds, done);
  }
}

}  // namespace tavlio
