// Listener: the listening socket with its port fallback, the DNS-SD advertisement, and every
// accepted transport, wrapped as a FramedConnection and owned here until it closes. Local TCP
// streams come from the NetworkListener; remote ones (a data channel, a relay stream) are handed
// to acceptTransport() in the same way. Lives on the server's queue, owned by HostServer; what
// a connection says and its close go to the hooks, which hold their owners weakly.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/network.h"
#include "protocol/framed_connection.h"
#include "server/server_context.h"
#include "server/status_board.h"

namespace tavlio {

inline constexpr uint32_t kPreKeyFrameLimit = 65536;
inline constexpr const char* kServiceType = "_kestrow._tcp";

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(std::shared_ptr<const ServerContext> context, std::shared_ptr<StatusBoard> status);

  // Installed once, before start(). onAccepted runs before the connection starts reading.
  std::function<void(const std::shared_ptr<FramedConnection>&)> onAccepted;
  std::function<void(const std::shared_ptr<FramedConnection>&, MessageType, Bytes)> onMessage;
  // After the connection was let go (it stays alive until the current callbacks unwind).
  std::function<void(FramedConnection*)> onClosed;

  // Server's queue.
  void start();
  // Stops listening and withdraws the advertisement; later transports are closed at once.
  // Connections already accepted stay until they close.
  void stop();
  // Any transport: TCP from the listener, or a remote one.
  void acceptTransport(std::unique_ptr<ByteStream> stream);

  // Any thread.
  std::optional<uint16_t> listeningPort() const;

 private:
  void listen(uint16_t port);
  void listenerState(NetworkListener* which, NetworkListener::State state, std::string message);
  void connectionClosed(FramedConnection* connection);
  void setPort(std::optional<uint16_t> port);

  std::shared_ptr<const ServerContext> context_;
  std::shared_ptr<StatusBoard> status_;
  std::unique_ptr<NetworkListener> listener_;
  bool triedFallbackPort_ = false;
  bool started_ = false;
  bool stopped_ = false;
  std::map<FramedConnection*, std::shared_ptr<FramedConnection>> connections_;
  mutable std::mutex portLock_;
  std::optional<uint16_t> port_;
};

}  // namespace tavlio
