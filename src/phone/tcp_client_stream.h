// TcpClientStream: the phone's outbound TCP transport (a ByteStream) on Boost.Asio. It resolves
// and connects on start(); every callback and completion runs on the AsioQueue it was made with,
// which must outlive it. Owned by the FramedConnection that uses it; use from that queue only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/asio_queue.h"
#include "base/byte_stream.h"

namespace tavlio {

class TcpClientStream : public ByteStream {
 public:
  TcpClientStream(AsioQueue& queue, std::string host, uint16_t port);
  ~TcpClientStream() override;

  bool isRemote() const override { return false; }
  void start() override;
  void send(Bytes data, std::function<void(std::optional<StreamError>)> completion) override;
  void close() override;
  std::string peerDescription() const override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavlio
