// AnywhereHost: keeps this computer reachable through the rendezvous service while the user
// allows it. It holds the signalling socket open (reconnecting after 2, 4, 8, 16, 32, then every
// 60 s), answers each phone's offer with a PeerLink, joins relay sessions with a RelayStream and
// hands every resulting stream to the session server through onStream, as if it had come over
// TCP. Lives on the session server's queue: every operation is called there and every callback
// runs there; snapshot() may be read from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "anywhere/peer_link.h"
#include "anywhere/relay_stream.h"
#include "anywhere/signaling_socket.h"
#include "base/wall_clock.h"
#include "protocol/secure_channel.h"

namespace tavlio {

inline constexpr double kLinkTimeout = 30;
inline constexpr double kNudgeMinimumGap = 5;
inline constexpr double kIceFetchTimeout = 8;
inline constexpr size_t kMaxRelays = 4;

struct AnywhereDeps {
  std::shared_ptr<SerialQueue> queue;  // the session server's
  std::shared_ptr<WallClock> wallClock;
  std::shared_ptr<WebClient> web;
  std::shared_ptr<PeerConnectionFactory> peers;  // null: phones can only come through the relay
  std::string baseUrl;      // https URL of the rendezvous service
  std::string defaultStun;  // used when the ICE configuration cannot be fetched
};

// The delay before reconnection attempt `attempt` (1, 2, ...): 2^min(attempt, 6), at most 60 s.
double reconnectDelay(int attempt);
// 8 to 64 characters, each a letter, a digit or '-'.
bool isValidRelaySession(const std::string& session);

class AnywhereHost : public std::enable_shared_from_this<AnywhereHost> {
 public:
  struct Snapshot {
    bool enabled = false;
    bool online = false;
    int attempt = 0;
    std::optional<double> retryIn;  // seconds until the next attempt, while waiting for one
    size_t links = 0;
    size_t relays = 0;
    std::optional<double> retryAt;  // on the queue's clock
  };

  static std::shared_ptr<AnywhereHost> create(const SigningKey& identity, AnywhereDeps deps);
  ~AnywhereHost();

  // Installed by the session server before enable().
  std::function<void(std::unique_ptr<ByteStream>)> onStream;
  std::function<void(bool)> onOnline;

  void enable();
  void disable();
  void connect();
  // Reconnects at once unless the last attempt began less than 5 s ago.
  void nudge();

  const std::string& room() const { return room_; }
  Snapshot snapshot() const;

 private:
  struct Link {
    std::shared_ptr<PeerLink> link;
    bool delivered = false;
    std::weak_ptr<DataChannelStream> stream;  // the one delivered
    WorkHandle timeout;
  };
  AnywhereHost(const SigningKey& identity, AnywhereDeps deps);
  std::optional<QueryItems> query() const;
  void socketClosed(const std::shared_ptr<SignalingSocket>& socket);
  void scheduleRetry();
  void handleSignal(const Signal& signal);
  void handleOffer(const std::string& peer, const std::string& sdp);
  void startLink(const std::string& peer,
                 const std::string& sdp,
                 uint64_t offer,
                 std::vector<IceServer> servers);
  void deliver(const std::string& peer,
               const std::shared_ptr<PeerLink>& link,
               const std::shared_ptr<DataChannelStream>& stream);
  void removeLink(const std::string& peer, const PeerLink* link, bool closeIt);
  void joinRelay(const std::string& session);
  void setOnline(bool online);
  void publish();

  SigningKey identity_;
  AnywhereDeps deps_;
  std::string room_;
  std::shared_ptr<SignalingSocket> socket_;
  std::map<std::string, Link> links_;
  std::map<std::string, std::shared_ptr<RelayStream>> relays_;
  std::map<std::string, std::vector<IceCandidate>> earlyCandidates_;
  // The latest offer of each peer: an earlier one whose ICE fetch ends later is dropped.
  std::map<std::string, uint64_t> latestOffer_;
  uint64_t offers_ = 0;
  bool enabled_ = false;
  bool online_ = false;
  int attempt_ = 0;
  WorkHandle retryWork_;
  std::optional<double> retryAt_;
  double lastConnectStart_ = -1e300;

  mutable std::mutex snapshotLock_;
  Snapshot snapshot_;
};

}  // namespace tavlio
