// The simulated network for tests: an in-memory stream pair (SimLink joins a host end and a
// phone end, each delivering on its own queue) and a listener factory with knobs (ports taken,
// creation refused, a listener failing later, connect()). Single-threaded like SimScheduler:
// use from the test's thread and the simulated queues only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/serial_queue.h"
#include "platform/network.h"

namespace tavlio {

class SimStream;

// The two ends of one in-memory connection. Bytes sent on one end arrive on the other, in
// order; closing one end ends the other with onClose(no error), as a peer's close does.
class SimLink : public std::enable_shared_from_this<SimLink> {
 public:
  enum Side { host = 0, phone = 1 };

  static std::shared_ptr<SimLink> create(std::shared_ptr<SerialQueue> hostQueue,
                                         std::shared_ptr<SerialQueue> phoneQueue,
                                         bool remote = false);
  // Each end once; the link stays alive while either end does.
  std::unique_ptr<ByteStream> takeEnd(Side side);

  // Knobs. While held, writes from `side` are delivered but their completions wait.
  void holdCompletions(Side side, bool hold);
  void releaseCompletions(Side side);
  // Ends `side` with a transport error (the other end sees the end of data).
  void fail(Side side, std::string message);

  bool isFinished(Side side) const { return ends_[side].finished; }
  uint64_t bytesSent(Side side) const { return ends_[side].bytesSent; }

 private:
  friend class SimStream;
  struct End {
    std::shared_ptr<SerialQueue> queue;
    SimStream* stream = nullptr;
    bool taken = false;
    bool started = false;
    bool finished = false;
    bool hold = false;
    uint64_t bytesSent = 0;
    std::deque<Bytes> inbox;  // arrived before start()
    std::vector<std::function<void(std::optional<StreamError>)>> held;
  };
  SimLink() = default;
  void start(Side side);
  void send(Side side, Bytes data, std::function<void(std::optional<StreamError>)> completion);
  void deliver(Side side, Bytes data);
  void finish(Side side, std::optional<StreamError> error, bool tellPeer);
  void detach(Side side);

  End ends_[2];
  bool remote_ = false;
};

// A simulated listener factory. Ports in `takenPorts` cannot be listened on; port 0 picks the
// next free ephemeral port unless refuseEphemeral is set.
class SimListenerFactory : public NetworkListenerFactory {
 public:
  Result<std::unique_ptr<NetworkListener>> listen(uint16_t port,
                                                  std::shared_ptr<SerialQueue> queue) override;

  std::set<uint16_t> takenPorts;
  bool refuseEphemeral = false;

  // The listener now running (started and not cancelled), if any.
  bool hasActiveListener() const;
  std::optional<uint16_t> activePort() const;
  int listenersMade() const { return made_; }
  // Makes the running listener report failed(message).
  void failActiveListener(const std::string& message);
  // Opens a connection to the running listener; the phone end delivers on phoneQueue. Null
  // (and no connection) when nothing listens.
  struct Connection {
    std::unique_ptr<ByteStream> phoneEnd;
    std::shared_ptr<SimLink> link;
  };
  std::optional<Connection> connect(std::shared_ptr<SerialQueue> phoneQueue);

 private:
  friend class SimListener;
  std::vector<class SimListener*> listeners_;
  uint16_t nextEphemeral_ = 49152;
  int made_ = 0;
};

}  // namespace tavlio
