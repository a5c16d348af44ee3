// HostServer: the session server. Owns its three parts: the listener with every accepted
// connection (listener.h), admission with the handshakes and pairing (admission.h), and the one
// live session with the routing of its messages to the components (live_session.h). All its work
// runs on its "kestrow.net" queue; public operations return at once and hop there. The callbacks
// (onChange, onPairingRequest) are invoked on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/byte_stream.h"
#include "base/serial_queue.h"
#include "base/uuid.h"
#include "base/wall_clock.h"
#include "server/paired_device_store.h"
#include "session/components.h"

namespace tavlio {

class DefaultsStore;
class Keychain;
class NetworkListenerFactory;
class HostPlatform;
class DnsSdAdvertiser;
class WebClient;
class PeerConnectionFactory;

// HostServer.Status
struct StatusStarting {};
struct StatusReady {};
struct StatusConnected {
  std::string deviceName;
};
struct StatusFailed {
  std::string message;
};
using HostStatus = std::variant<StatusStarting, StatusReady, StatusConnected, StatusFailed>;
std::string describeStatus(const HostStatus& status);  // "ready", "connected to NAME", ...

struct PairingRequest {
  Uuid id;
  std::string deviceName;  // as the phone sent it; display through displayName()
  std::string code;        // "123 456"
  // Approve (true) or deny (false); any thread; only the first call matters.
  std::function<void(bool)> respond;
};

// What the server runs on and talks to. Components may be null.
struct HostServerDeps {
  std::shared_ptr<SerialQueue> queue;      // "kestrow.net"
  std::shared_ptr<SerialQueue> mainQueue;  // the interface's thread
  std::shared_ptr<DefaultsStore> defaults;
  std::shared_ptr<Keychain> keychain;
  std::shared_ptr<WallClock> wallClock;
  std::shared_ptr<NetworkListenerFactory> network;
  std::shared_ptr<HostPlatform> platform;  // host name, permissions, lock, notifications
  std::shared_ptr<DnsSdAdvertiser> dnsSd;  // may be null: not discoverable
  // Reach from anywhere: the rendezvous service's client (null: never reachable that way) and
  // the WebRTC stack (null: phones come through the relay only).
  std::shared_ptr<WebClient> web;
  std::shared_ptr<PeerConnectionFactory> peers;
  std::shared_ptr<ScreenComponent> screen;
  // Input, files, clipboard and the other features; each registers its routes once, when the
  // server is built. Null entries are skipped.
  std::vector<std::shared_ptr<SessionComponent>> components;
  uint16_t port = 7720;
};

class HostServer : public std::enable_shared_from_this<HostServer> {
 public:
  static std::shared_ptr<HostServer> create(HostServerDeps deps);
  ~HostServer();

  // Main-queue callbacks, installed once before start().
  std::function<void()> onChange;
  std::function<void(std::optional<PairingRequest>)> onPairingRequest;

  void start(bool connectFromAnywhere);
  void stop();
  // stop(), then `stopped` (on the server's queue) once the session's teardown has finished
  // its stream work: the displays are restored and the screen lock, when due, is posted to the
  // main queue. Never called when the server is gone first.
  void stop(std::function<void()> stopped);
  void endSession();
  void endSession(std::string reason);
  void removeDevice(const std::string& id);
  // Reach from anywhere. The setting is stored, and the coordinator switched on (when the
  // rendezvous service is configured) or off, then onChange runs.
  void setConnectFromAnywhere(bool on);
  // Reconnects to the rendezvous service at once unless it just tried (wake, network change).
  void nudgeAnywhere();
  struct AnywhereState {
    bool configured = false;  // a rendezvous service is set
    bool enabled = false;
    bool online = false;  // the signalling socket is open
    std::optional<double> retryIn;
    size_t links = 0;
    size_t relays = 0;
  };
  // Any thread.
  AnywhereState anywhereState() const;

  // Accepts any transport (TCP, or a remote one from the anywhere coordinator).
  void acceptTransport(std::unique_ptr<ByteStream> stream);

  // Snapshots, safe from any thread.
  HostStatus status() const;
  std::vector<PairedDevice> devices() const;
  std::optional<uint16_t> listeningPort() const;
  const std::string& hostID() const;
  // The output components use to reach the live session.
  std::shared_ptr<SessionOutput> output();

 private:
  explicit HostServer(HostServerDeps deps);
  struct Impl;
  std::shared_ptr<Impl> impl_;  // shared with the work queued on the server's queue
};

// A phone's name as shown to the user or used in a file name: control and bidirectional
// override characters removed, cut at 64 characters.
std::string displayName(const std::string& deviceName);

}  // namespace tavlio
