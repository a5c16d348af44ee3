/*
 * Serves TLS on a loopback port for web client tests. One thread accepts a connection and handles
 * it to its end before taking the next: handshake, one HTTP request, then a plain answer or, for
 * an upgrade, a WebSocket session that echoes or plays a relay. The test thread shares state with
 * it through atomics and, for the close code, a mutex and condition variable. Since the thread
 * uses blocking calls, the destructor has to wake it before joining.
 */
#include "tls_test_server.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavlio::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct TlsTestServer::Impl {
  asio::io_context io;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::atomic<bool> stopping{false};
  // The connection being handled, or -1 between connections; the destructor uses it to interrupt a
  // blocked read or write.
  std::atomic<int> activeFd{-1};
  std::atomic<int> failedHandshakes{0};
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by mutex and never cleared, so a code from an earlier connection satisfies a later
  // wait at once.
  std::optional<uint16_t> closeCode;

  void serve() {
    while (!stopping) {
      tcp::socket socket(io);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      // The destructor's shutdown of the listening socket ends up here and finishes the thread.
      if (ec || stopping)
        return;
      activeFd = socket.native_handle();
      handle(std::move(socket));
      activeFd = -1;
    }
  }

  void handle(tcp::socket socket) {
    beast::ssl_stream<tcp::socket> stream(std::move(socket), ssl);
    beast::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) {
      ++failedHandshakes;
      return;
    }
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(stream, buffer, request, ec);
    if (ec)
      return;
    if (websocket::is_upgrade(request)) {
      // Refers to stream without owning it, so stream must outlive ws.
      websocket::stream<beast::ssl_stream<tcp::socket>&> ws(stream);
      // The upgrade request has already been read from the connection, so it is passed in instead
      // of being read again.
      ws.accept(request, ec);
      if (ec)
        return;
      if (std::string(request.target()).rfind("/v1/relay/", 0) == 0)
        relay(ws);
      else
        echo(ws);
      return;
    }
    http::response<http::string_body> response;
    std::string target(request.target());
    if (target.rfind("/status/", 0) == 0) {
      // "/status/" has 8 characters, so "/status/404" leaves "404". The rest must be a number, as
      // stoi throws otherwise.
      response.result(static_cast<unsigned>(std::stoi(target.substr(8))));
      response.body() = "status " + target.substr(8);
    } else {
      response.result(http::status::ok);
      response.body() = "you asked for " + target;
    }
    response.version(11);
    // Sets the Content-Length from the body, so it must come after the body is filled.
    response.prepare_payload();
    http::write(stream, response, ec);
    stream.shutdown(ec);
  }

  // Greets with "ready", then sends each binary message back followed by a text ack with the
  // running total: messages of 1000 and 500 bytes give "ack:1000" and "ack:1500".
  template <typename Ws>
  void relay(Ws& ws) {
    beast::error_code ec;
    ws.text(true);
    ws.write(asio::buffer(std::string("ready")), ec);
    uint64_t total = 0;
    while (!ec) {
      beast::flat_buffer buffer;
      ws.read(buffer, ec);
      if (ec == websocket::error::closed) {
        std::lock_guard lock(mutex);
        closeCode = static_cast<uint16_t>(ws.reason().code);
        cv.notify_all();
        return;
      }
      // On an error, continue leads to the loop condition, which ends the loop.
      if (ec || ws.got_text())
        continue;  // the host's acks and pings
      std::string data = beast::buffers_to_string(buffer.data());
      total += data.size();
      ws.binary(true);
      ws.write(asio::buffer(data), ec);
      // The message kind is a setting of the stream, so it goes back to text for the ack.
      ws.text(true);
      if (!ec)
        ws.write(asio::buffer("ack:" + std::to_string(total)), ec);
    }
  }

  template <typename Ws>
  void echo(Ws& ws) {
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      ws.read(buffer, ec);
      if (ec == websocket::error::closed) {
        std::lock_guard lock(mutex);
        closeCode = static_cast<uint16_t>(ws.reason().code);
        cv.notify_all();
        return;
      }
      if (ec)
        return;
      std::string data = beast::buffers_to_string(buffer.data());
      if (ws.got_text() && data.rfind("send-big:", 0) == 0) {
        // "send-big:" has 9 characters, so "send-big:4097" yields 4097 bytes in one binary
        // message.
        std::string big(std::stoul(data.substr(9)), 'b');
        ws.binary(true);
        ws.write(asio::buffer(big), ec);
      } else if (ws.got_text() && data == "close") {
        ws.close(websocket::close_code::normal, ec);
        // Wait for the client's answer to the close frame.
        beast::flat_buffer rest;
        while (!ec)
          ws.read(rest, ec);
        return;
      } else {
        // Answers in the kind that came in: text for text, binary for binary.
        ws.text(ws.got_text());
        ws.write(asio::buffer(data), ec);
      }
      if (ec)
        return;
    }
  }
};

TlsTestServer::TlsTestServer(const std::string& certificateFile, const std::string& keyFile)
    : impl_(std::make_unique<Impl>()) {
  impl_->ssl.use_certificate_chain_file(certificateFile);
  impl_->ssl.use_private_key_file(keyFile, asio::ssl::context::pem);
  // Port 0 lets the system pick a free port, which port() reads back.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Started last, when the certificate is loaded and the acceptor is listening.
  impl_->thread = std::thread([this] { impl_->serve(); });
}

TlsTestServer::~TlsTestServer() {
  // Set before the shutdowns, so that the thread sees it once it wakes.
  impl_->stopping = true;
  int fd = impl_->activeFd.load();
  if (fd >= 0)
    ::shutdown(fd, SHUT_RDWR);
  // Wakes the accept.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  impl_->thread.join();
}

uint16_t TlsTestServer::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::optional<uint16_t> TlsTestServer::waitForCloseCode() {
  std::unique_lock lock(impl_->mutex);
  // Gives up after 10 s and then returns an empty optional.
  impl_->cv.wait_for(lock, std::chrono::seconds(10), [this] { return impl_->closeCode.has_value(); });
  return impl_->closeCode;
}

int TlsTestServer::failedHandshakes() const {
  return impl_->failedHandshakes;
}

}  // namespace tavlio::testing
