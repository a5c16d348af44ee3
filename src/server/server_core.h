// ServerCore: the state behind HostServer. Everything here is touched on the server's queue
// only, except the snapshot fields (status, port, the live connection for the frame-skip
// questions), which are guarded by snapshotLock. Hooks hold the core through std::weak_ptr.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/serial_queue.h"
#include "platform/network.h"
#include "protocol/framed_connection.h"
#include "protocol/records.h"
#include "protocol/secure_channel.h"
#include "server/host_server.h"
#include "server/paired_device_store.h"
#include "server/settings.h"
#include "session/route_table.h"

namespace tavlio {

inline constexpr double kHandshakeTimeout = 75;
inline constexpr double kGracePeriod = 60;
inline constexpr double kReleaseAfterSilence = 3;
inline constexpr double kDropAfterSilence = 12;
inline constexpr double kGoodbyeCloseFallback = 0.5;
inline constexpr uint32_t kPreKeyFrameLimit = 65536;
inline constexpr size_t kMaxUnadmitted = 16;
inline constexpr const char* kServiceType = "_kestrow._tcp";

// One accepted connection that is not yet admitted.
struct Handshake {
  std::shared_ptr<FramedConnection> connection;
  uint64_t acceptedOrder = 0;  // smaller is older
  std::optional<ClientHandshake> hello;
  std::optional<EphemeralKey> ephemeral;
  std::optional<Bytes> transcript;
  bool isPaired = false;
  WorkHandle timer;
};

struct ServerCore : std::enable_shared_from_this<ServerCore> {
  explicit ServerCore(HostServerDeps d);

  // ---- listener (listener.cc) ----
  void start();
  void listen(uint16_t port);
  void listenerState(NetworkListener* which, NetworkListener::State state, std::string message);
  void acceptTransport(std::unique_ptr<ByteStream> stream);
  void stop();

  // ---- handshake (handshake.cc) ----
  void handleHandshakeMessage(FramedConnection* connection, MessageType type, Bytes payload);
  void onHello(Handshake& hs, ByteView payload);
  void onProof(Handshake& hs, ByteView payload);
  void openPairingRequest(Handshake& hs, SecureChannel::SessionKeys keys);
  void respond(std::weak_ptr<FramedConnection> connection,
               bool approved,
               const SecureChannel::SessionKeys& keys);
  void refuse(FramedConnection* connection, HandshakeFailureReason reason);
  void handshakeTimedOut(FramedConnection* connection);
  void cleanUpHandshake(FramedConnection* connection);
  void makeRoomForConnection();

  // ---- session (session.cc) ----
  void admit(FramedConnection* connection,
             const ClientHandshake& hello,
             const SecureChannel::SessionKeys& keys);
  void heartbeatTick();
  void connectionClosed(FramedConnection* connection);
  void messageHeard();
  void releaseInput();  // held buttons and keys, through every component

  // ---- dispatch (dispatch.cc) ----
  // The session's own routes (ping, goodbye, the screen's), then each component's.
  void registerSessionRoutes();
  void dispatch(MessageType type, Bytes payload);
  void sendToSession(MessageType type, ByteView payload);

  // ---- teardown and orderly ends (teardown.cc) ----
  void teardown();
  void endSession();
  void endSessionWithReason(std::string reason);
  void removeDevice(const std::string& id);
  void chainStreamTask(std::function<void(std::function<void()>)> task);
  void runNextStreamTask();

  // ---- helpers ----
  bool onQueue() const { return deps.queue->isCurrent(); }
  std::string hostName() const;
  void setStatus(HostStatus s);
  void notifyChange();
  void postPairingRequest(std::optional<PairingRequest> request);
  // Keeps a connection object alive until the current callback stack has unwound.
  void releaseLater(std::shared_ptr<FramedConnection> connection);

  HostServerDeps deps;
  std::weak_ptr<HostServer> owner;  // for the main-queue callbacks
  SigningKey identity;
  std::string hostID;
  std::shared_ptr<PairedDeviceStore> devices;
  Settings settings;
  RouteTable routes;

  // Snapshots, readable from any thread.
  mutable std::mutex snapshotLock;
  HostStatus statusSnapshot = StatusStarting{};
  std::optional<uint16_t> portSnapshot;
  std::shared_ptr<FramedConnection> liveSnapshot;

  // Listener.
  HostStatus status = StatusStarting{};
  std::unique_ptr<NetworkListener> listener;
  bool triedFallbackPort = false;
  bool started = false;
  bool stopped = false;

  // Connections: every accepted connection that has not closed yet, owned here.
  std::map<FramedConnection*, std::shared_ptr<FramedConnection>> connections;
  std::map<FramedConnection*, Handshake> handshakes;
  uint64_t acceptCount = 0;
  FramedConnection* pairingConnection = nullptr;

  // The session.
  std::shared_ptr<FramedConnection> session;
  std::optional<std::string> sessionDeviceID;
  std::string sessionDeviceName;
  bool sessionActive = false;  // admitted and not yet torn down (live or in grace)
  std::optional<std::string> graceDeviceID;
  WorkHandle graceWork;
  double lastHeard = 0;
  bool releasedForSilence = false;
  bool endingByRequest = false;
  std::unique_ptr<RepeatingTimer> heartbeat;

  // Stream stops and restarts run one after another.
  std::deque<std::function<void(std::function<void()>)>> streamTasks;
  bool streamTaskRunning = false;
};

}  // namespace tavlio
