// TcpStream: a ByteStream over an accepted Boost.Asio TCP socket. Callbacks and completions
// run on the io_context's thread (the server's AsioQueue); use and destroy it there.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "base/byte_stream.h"

namespace tavlio {

class TcpStream : public ByteStream {
 public:
  static constexpr size_t kMaxRead = 1048576;

  explicit TcpStream(boost::asio::ip::tcp::socket socket);
  ~TcpStream() override;

  bool isRemote() const override { return false; }
  void start() override;
  void send(Bytes data, std::function<void(std::optional<StreamError>)> completion) override;
  void close() override;
  std::string peerDescription() const override { return peer_; }

  // "1.2.3.4:5678", or "[::1]:5678"; IPv4-mapped addresses are shown as IPv4.
  static std::string describe(const boost::asio::ip::tcp::endpoint& endpoint);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  std::string peer_;
};

// The session's socket options on an accepted socket: no-delay, keep-alive with a 5-second
// idle time and short probes, a 6-second timeout for unacknowledged data.
void applySessionSocketOptions(boost::asio::ip::tcp::socket& socket);

}  // namespace tavlio
