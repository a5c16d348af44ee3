// AsioListenerFactory: the local-network TCP listener on Boost.Asio. Sockets live on the
// io_context given at construction, which must be the one driving the queue passed to listen()
// (the server's AsioQueue), so every handler runs on that queue. Dual-stack when the system has
// IPv6, else IPv4; a port that is taken makes listen() return an error.
#pragma once

#include <boost/asio/io_context.hpp>

#include "platform/network.h"

namespace tavlio {

class AsioQueue;

class AsioListenerFactory : public NetworkListenerFactory {
 public:
  explicit AsioListenerFactory(boost::asio::io_context& io);
  explicit AsioListenerFactory(AsioQueue& queue);

  Result<std::unique_ptr<NetworkListener>> listen(uint16_t port,
                                                  std::shared_ptr<SerialQueue> queue) override;

 private:
  boost::asio::io_context& io_;
};

}  // namespace tavlio
