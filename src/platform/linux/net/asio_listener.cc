#include "platform/linux/net/asio_listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "base/asio_queue.h"
#include "platform/linux/net/tcp_stream.h"

namespace tavlio {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
bool isOutOfDescriptors(const boost::system::error_code& error) {
  return error == asio::error::no_descriptors || error.value() == ENFILE;
}

int openReserve() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Errors after which accepting again later makes sense (the listening socket is still fine).
bool isTransientAcceptError(const boost::system::error_code& error) {
  return error == asio::error::connection_aborted || error == asio::error::no_descriptors ||
         error == asio::error::no_buffer_space || error == asio::error::no_memory ||
         error == asio::error::would_block || error == asio::error::try_again ||
         error.value() == ENFILE || error == asio::error::connection_reset;
}

// One listening socket on `protocol`'s any-address; for IPv6 it also takes IPv4 connections.
Result<tcp::acceptor, boost::system::error_code> openOn(asio::io_context& io,
                                                        tcp protocol,
                                                        uint16_t port) {
  boost::system::error_code error;
  tcp::acceptor acceptor(io);
  acceptor.open(protocol, error);
  if (!error && protocol == tcp::v6())
    acceptor.set_option(asio::ip::v6_only(false), error);
  if (!error)
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error)
    acceptor.bind(tcp::endpoint(protocol, port), error);
  if (!error)
    acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error)
    return unexpected(error);
  return acceptor;
}

Result<tcp::acceptor, std::string> openAcceptor(asio::io_context& io, uint16_t port) {
  auto dual = openOn(io, tcp::v6(), port);
  if (dual.ok())
    return std::move(dual.value());
  // A taken port is taken for IPv4 too; anything else may just mean no IPv6 here.
  if (dual.error() == asio::error::address_in_use)
    return unexpected(dual.error().message());
  auto v4 = openOn(io, tcp::v4(), port);
  if (!v4.ok())
    return unexpected(v4.error().message());
  return std::move(v4.value());
}

class AsioListener : public NetworkListener {
 public:
  explicit AsioListener(tcp::acceptor acceptor)
      : core_(std::make_shared<Core>(std::move(acceptor))) {
    core_->owner = this;
    boost::system::error_code error;
    port_ = core_->acceptor.local_endpoint(error).port();
  }
  ~AsioListener() override {
    core_->owner = nullptr;
    core_->stop();
  }

  void start() override {
    if (core_->started || core_->stopped)
      return;
    core_->started = true;
    std::weak_ptr<Core> weak = core_;
    asio::post(core_->acceptor.get_executor(), [weak] {
      auto core = weak.lock();
      if (!core || core->stopped)
        return;
      if (core->owner && core->owner->onState)
        core->owner->onState(State::ready, "");
      core->acceptNext();
    });
  }
  void cancel() override { core_->stop(); }
  uint16_t port() const override { return port_; }

 private:
  struct Core : std::enable_shared_from_this<Core> {
    explicit Core(tcp::acceptor a)
        : acceptor(std::move(a)), retry(acceptor.get_executor()), reserve(openReserve()) {
      boost::system::error_code ignored;
      acceptor.non_blocking(true, ignored);  // for the accept-and-drop below
    }
    ~Core() { closeReserve(); }
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    // A spare descriptor. When the process has none left, a waiting connection cannot be
    // accepted and would sit in the backlog, its phone left hanging, with the listener retrying
    // in vain: the spare is given up to accept that connection and close it at once.
    int reserve = -1;
    AsioListener* owner = nullptr;
    bool started = false;
    bool stopped = false;

    void acceptNext() {
      if (stopped)
        return;
      auto self = shared_from_this();
      acceptor.async_accept([self](const boost::system::error_code& error, tcp::socket socket) {
        self->onAccept(error, std::move(socket));
      });
    }

    void onAccept(const boost::system::error_code& error, tcp::socket socket) {
      if (stopped)
        return;
      if (!error) {
        applySessionSocketOptions(socket);
        auto stream = std::make_unique<TcpStream>(std::move(socket));
        if (owner && owner->onConnection)
          owner->onConnection(std::move(stream));
        acceptNext();
        return;
      }
      if (isOutOfDescriptors(error) && dropOne()) {
        acceptNext();
        return;
      }
      if (isTransientAcceptError(error)) {
        auto self = shared_from_this();
        retry.expires_after(kAcceptRetryDelay);
        retry.async_wait([self](const boost::system::error_code& e) {
          if (!e)
            self->acceptNext();
        });
        return;
      }
      stopped = true;
      boost::system::error_code ignored;
      acceptor.close(ignored);
      if (owner && owner->onState)
        owner->onState(State::failed, error.message());
    }

    // With no descriptor free, accepts the connection waiting first, through the spare, and
    // closes it at once. True when one was turned away: the accept that follows takes the next
    // one normally if descriptors have come free meanwhile, or turns it away too. False when
    // none was waiting (accept fails for want of a descriptor even then) or the spare could not
    // be had: the caller backs off before accepting again, rather than spin.
    bool dropOne() {
      if (reserve < 0)
        reserve = openReserve();  // descriptors may have come free since
      if (reserve < 0)
        return false;
      closeReserve();
      int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0)
        ::close(fd);
      reserve = openReserve();
      return fd >= 0;
    }

    void closeReserve() {
      if (reserve >= 0)
        ::close(reserve);
      reserve = -1;
    }

    void stop() {
      if (stopped)
        return;
      stopped = true;
      boost::system::error_code ignored;
      retry.cancel();
      acceptor.close(ignored);
      closeReserve();
    }
  };

  std::shared_ptr<Core> core_;
  uint16_t port_ = 0;
};

}  // namespace

AsioListenerFactory::AsioListenerFactory(asio::io_context& io) : io_(io) {}
AsioListenerFactory::AsioListenerFactory(AsioQueue& queue) : io_(queue.ioContext()) {}

Result<std::unique_ptr<NetworkListener>> AsioListenerFactory::listen(
    uint16_t port,
    std::shared_ptr<SerialQueue> queue) {
  (void)queue;  // handlers run on io_'s thread, which is that queue's
  auto acceptor = openAcceptor(io_, port);
  if (!acceptor.ok())
    return unexpected(acceptor.error());
  return std::unique_ptr<NetworkListener>(
      std::make_unique<AsioListener>(std::move(acceptor.value())));
}

}  // namespace tavlio
