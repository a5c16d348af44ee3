// A FramedConnection on the host queue over one end of a MemoryStreamPair; the test plays the
// phone on the raw other end, writing frames byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/sim_scheduler.h"
#include "platform/sim/memory_stream.h"
#include "protocol/framed_connection.h"

namespace tavlio::testing {

inline Bytes frameBytes(uint8_t type, ByteView payload) {
  Bytes out{type};
  putU32BE(out, uint32_t(payload.size()));
  append(out, payload);
  return out;
}
inline Bytes frameBytes(MessageType type, const Bytes& payload = {}) {
  return frameBytes(uint8_t(type), ByteView(payload.data(), payload.size()));
}

// A sealed frame as the peer would build it: type 127 around seal(inner type || payload).
inline Bytes sealedFrameBytes(FrameCipher& cipher, uint8_t innerType, const Bytes& payload) {
  Bytes inner{innerType};
  append(inner, payload);
  auto sealed = cipher.seal(inner);
  EXPECT_TRUE(sealed.ok());
  return frameBytes(uint8_t(MessageType::sealed), *sealed);
}

inline SymmetricKey fixedKey(uint8_t seed) {
  uint8_t raw[32];
  for (int i = 0; i < 32; ++i)
    raw[i] = uint8_t(seed * 31 + i);
  return SymmetricKey(raw);
}

// Wraps a stream and counts its onData calls, so a test can tell which messages arrived in
// the same chunk.
class CountingStream : public ByteStream {
 public:
  explicit CountingStream(std::unique_ptr<ByteStream> inner, int* dataCalls)
      : inner_(std::move(inner)), dataCalls_(dataCalls) {}
  bool isRemote() const override { return inner_->isRemote(); }
  void start() override {
    inner_->onReady = [this] {
      if (onReady)
        onReady();
    };
    inner_->onData = [this](Bytes b) {
      ++*dataCalls_;
      if (onData)
        onData(std::move(b));
    };
    inner_->onClose = [this](std::optional<StreamError> e) {
      if (onClose)
        onClose(std::move(e));
    };
    inner_->start();
  }
  void send(Bytes data, std::function<void(std::optional<StreamError>)> done) override {
    inner_->send(std::move(data), std::move(done));
  }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<ByteStream> inner_;
  int* dataCalls_;
};

struct Received {
  MessageType type;
  Bytes payload;
  int dataCall;  // which onData call of the stream delivered it
};

class ChannelFixture : public ::testing::Test {
 protected:
  ChannelFixture()
      : host(sched.makeQueue("kestrow.net")), phone(sched.makeQueue("phone")), pair(host, phone) {}

  // Creates and starts the connection; the phone end starts too and records what it receives.
  void startConnection() {
    connection = std::make_shared<FramedConnection>(
        std::make_unique<CountingStream>(pair.takeA(), &dataCalls), host);
    connection->onMessage = [this](MessageType type, Bytes payload) {
      received.push_back({type, std::move(payload), dataCalls});
    };
    connection->onClose = [this](std::optional<StreamError> error) { closes.push_back(error); };
    connection->start();
    peer = pair.takeB();
    peer->onData = [this](Bytes b) { append(peerReceived, b); };
    peer->onClose = [this](std::optional<StreamError>) { peerClosed = true; };
    peer->start();
    sched.runUntilIdle();
  }

  void peerSend(const Bytes& bytes) {
    peer->send(bytes, nullptr);
    sched.runUntilIdle();
  }

  void installTestCiphers() {
    connection->installCiphers(FrameCipher(fixedKey(2)), FrameCipher(fixedKey(1)));
  }

  SimScheduler sched;
  std::shared_ptr<SimQueue> host;
  std::shared_ptr<SimQueue> phone;
  MemoryStreamPair pair;
  std::shared_ptr<FramedConnection> connection;
  std::unique_ptr<ByteStream> peer;
  std::vector<Received> received;
  std::vector<std::optional<StreamError>> closes;
  Bytes peerReceived;
  bool peerClosed = false;
  int dataCalls = 0;
  // The peer's ciphers matching installTestCiphers(): it seals with key 1, opens with key 2.
  FrameCipher peerSeal{fixedKey(1)};
  FrameCipher peerOpen{fixedKey(2)};
};

}  // namespace tavlio::testing
