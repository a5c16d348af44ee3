/*
 * Keeps a signaling socket open to a room derived from this computer's key and turns the signals
 * arriving there into byte streams, handed to onStream. An offer first fetches ICE servers and
 * then starts a peer link, while a relay signal opens a relay stream. When the socket closes, it
 * is reopened after growing delays for as long as the host is enabled. Callbacks hold weak
 * pointers, and those that remove something first check that it is still the current one. Readers
 * get a locked copy of the state, refreshed by publish.
 */
#include "anywhere/anywhere_host.h"

#include <algorithm>
#include <cmath>

#include "anywhere/stream_handle.h"

namespace tavlio {

// Doubles from 1 second: attempt 1 gives 2, attempt 5 gives 32, and attempt 6 would give 64 but is
// capped at 60. The clamp keeps the power small however high the count climbs.
double reconnectDelay(int attempt) {
  int exponent = std::clamp(attempt, 0, 6);
  return std::min(60.0, std::pow(2.0, exponent));
}

bool isValidRelaySession(const std::string& session) {
  // Identifiers the service makes are ASCII; anything else would need escaping in the path.
  if (session.size() < 8 || session.size() > 64)
    return false;
  // Explicit ranges do not depend on the locale, and they also hold for negative char values.
  return std::all_of(session.begin(), session.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The object must be owned by a shared_ptr: otherwise weak_from_this yields an empty pointer and
// the callbacks would silently do nothing.
std::shared_ptr<AnywhereHost> AnywhereHost::create(const SigningKey& identity, AnywhereDeps deps) {
  return std::shared_ptr<AnywhereHost>(new AnywhereHost(identity, std::move(deps)));
}

// room_ is computed from identity_, so identity_ has to be declared before it in the class.
AnywhereHost::AnywhereHost(const SigningKey& identity, AnywhereDeps deps)
    : identity_(identity), deps_(std::move(deps)), room_(roomIdentifier(identity_.publicKey())) {}

AnywhereHost::~AnywhereHost() {
  if (retryWork_)
    retryWork_->cancel();
  // Weak pointers to this host no longer lock here, so a callback set off by close can't change
  // the map during the loop.
  for (auto& [peer, entry] : links_) {
    if (entry.timeout)
      entry.timeout->cancel();
    entry.link->close();
  }
  if (socket_) {
    socket_->onClose = nullptr;
    socket_->close();
  }
  for (auto& [id, relay] : relays_) {
    relay->onFinish = nullptr;
    relay->close();
  }
}

// Signs the current time, so callers ask for a new query for each request instead of keeping one.
std::optional<QueryItems> AnywhereHost::query() const {
  return signedQuery(identity_, room_, deps_.wallClock->unixNow());
}

void AnywhereHost::enable() {
  enabled_ = true;
  publish();
  // Enabling twice keeps the existing socket. A retry still pending later finds a socket and does
  // nothing.
  if (!socket_)
    connect();
}

void AnywhereHost::connect() {
  if (!enabled_)
    return;
  // Noted before anything can fail, so failed attempts also count towards the minimum gap between
  // nudges.
  lastConnectStart_ = deps_.queue->now();
  retryAt_.reset();
  auto items = query();
  if (!items)
    return publish();  // dropped; the next nudge or toggle tries again
  auto url = endpointUrl(deps_.baseUrl, "/v1/room/" + room_ + "/mac", *items, true);
  if (!url)
    return publish();
  auto socket = std::make_shared<SignalingSocket>(*url, deps_.queue, deps_.web);
  std::weak_ptr<AnywhereHost> weak = weak_from_this();
  socket->onOpen = [weak] {
    if (auto h = weak.lock()) {
      // Reset only once the socket has opened; attempts that never get that far keep lengthening
      // the delay.
      h->attempt_ = 0;
      h->setOnline(true);
    }
  };
  socket->onSignal = [weak](Signal signal) {
    if (auto h = weak.lock())
      h->handleSignal(signal);
  };
  // The socket owns this callback, so capturing it strongly would keep it alive through itself.
  std::weak_ptr<SignalingSocket> weakSocket = socket;
  socket->onClose = [weak, weakSocket] {
    auto h = weak.lock();
    auto s = weakSocket.lock();
    if (h && s)
      h->socketClosed(s);
  };
  // Stored before start, so that a close reported from then on is recognised as the current
  // socket's.
  socket_ = socket;
  publish();
  socket->start();
}

void AnywhereHost::socketClosed(const std::shared_ptr<SignalingSocket>& socket) {
  // A socket already replaced or dropped must not clear its successor or schedule a retry; nudge
  // and disable rely on this.
  if (socket_ != socket)
    return;
  socket_.reset();
  setOnline(false);
  scheduleRetry();
}

void AnywhereHost::scheduleRetry() {
  if (!enabled_)
    return;
  // Counted before the delay is computed, so the first retry after a working connection waits 2
  // seconds, then 4, then 8.
  ++attempt_;
  double delay = reconnectDelay(attempt_);
  std::weak_ptr<AnywhereHost> weak = weak_from_this();
  // A previous item is replaced, not cancelled: it finds a socket and does nothing.
  retryWork_ = deps_.queue->after(delay, [weak] {
    auto h = weak.lock();
    if (h && !h->socket_)
      h->connect();
  });
  retryAt_ = deps_.queue->now() + delay;
  publish();
}

void AnywhereHost::nudge() {
  // Ignores calls that come too soon after the last connection attempt, a gap of exactly the
  // minimum included.
  if (!enabled_ || deps_.queue->now() - lastConnectStart_ <= kNudgeMinimumGap)
    return;
  attempt_ = 0;
  if (retryWork_)
    retryWork_->cancel();
  retryAt_.reset();
  if (auto old = std::move(socket_)) {
    socket_.reset();
    old->close();  // its onClose finds it is no longer the current socket
    setOnline(false);
  }
  connect();
}

void AnywhereHost::disable() {
  // Cleared first, so that connect, scheduleRetry and startLink return early if a callback reaches
  // them during the teardown.
  enabled_ = false;
  if (retryWork_)
    retryWork_->cancel();
  retryAt_.reset();
  if (auto old = std::move(socket_)) {
    socket_.reset();
    old->close();
  }
  // Moved out before closing: removeLink, called back by a closing link, then finds no entry
  // instead of erasing from the map being walked.
  auto links = std::move(links_);
  links_.clear();
  for (auto& [peer, entry] : links) {
    if (entry.timeout)
      entry.timeout->cancel();
    entry.link->close();
  }
  auto relays = std::move(relays_);
  relays_.clear();
  for (auto& [id, relay] : relays)
    relay->close();
  earlyCandidates_.clear();
  // ICE replies still on their way find no matching offer and are dropped, even if the host has
  // been enabled again by then.
  latestOffer_.clear();
  setOnline(false);
  publish();
}

void AnywhereHost::handleSignal(const Signal& signal) {
  // Applies to relay signals too, although they go on to use only the session.
  if (!signal.peer)
    return;
  const std::string& peer = *signal.peer;
  if (signal.type == "offer") {
    if (signal.sdp)
      handleOffer(peer, *signal.sdp);
  } else if (signal.type == "candidate") {
    if (!signal.candidate)
      return;
    IceCandidate c = candidateFromSignal(*signal.candidate, signal.sdpMid, signal.sdpMLineIndex);
    // A candidate can arrive while the ICE servers are still being fetched, when no link exists;
    // it is kept until startLink collects it.
    auto it = links_.find(peer);
    if (it != links_.end())
      it->second.link->addCandidate(std::move(c));
    else
      earlyCandidates_[peer].push_back(std::move(c));
  } else if (signal.type == "relay") {
    if (signal.session)
      joinRelay(*signal.session);
  }
}

void AnywhereHost::handleOffer(const std::string& peer, const std::string& sdp) {
  if (auto it = links_.find(peer); it != links_.end())
    removeLink(peer, it->second.link.get(), /*closeIt=*/true);
  earlyCandidates_[peer].clear();  // those of an earlier attempt
  // Numbers the offers so that a late ICE reply can be recognised. If offer 4 is followed by offer
  // 5 from the same peer, the reply for 4 finds 5 here and startLink ignores it.
  uint64_t offer = latestOffer_[peer] = ++offers_;
  std::weak_ptr<AnywhereHost> weak = weak_from_this();
  auto useServers = [weak, peer, sdp, offer](std::vector<IceServer> servers) {
    if (auto h = weak.lock())
      h->startLink(peer, sdp, offer, std::move(servers));
  };
  std::string stun = deps_.defaultStun;
  auto fallback = [useServers, stun] {
    useServers(stun.empty() ? std::vector<IceServer>{} : std::vector<IceServer>{{{stun}, {}, {}}});
  };
  QueryItems items{{"room", room_}};
  if (auto signed_ = query())
    items.insert(items.end(), signed_->begin(), signed_->end());
  auto url = endpointUrl(deps_.baseUrl, "/v1/ice", items, false);
  if (!url || !deps_.web) {
    // Runs through the same queue that delivers the web reply.
    deps_.queue->async(fallback);
    return;
  }
  deps_.web->get(*url, kIceFetchTimeout, deps_.queue,
                 [useServers, fallback](Result<HttpResponse, WebError> response) {
                   // 404 (this computer unknown to the service), another status, no answer or
                   // an undecodable body: the default STUN server serves; nobody is told.
                   if (!response.ok() || response->status != 200)
                     return fallback();
                   auto servers = decodeIceServers(response->body);
                   if (!servers)
                     return fallback();
                   useServers(std::move(*servers));
                 });
}

void AnywhereHost::startLink(const std::string& peer,
                             const std::string& sdp,
                             uint64_t offer,
                             std::vector<IceServer> servers) {
  if (!enabled_ || !deps_.peers)
    return;
  if (auto latest = latestOffer_.find(peer); latest == latestOffer_.end() || latest->second != offer)
    return;
  // Each offer is used up once, so a repeated reply for it can't start a second link.
  latestOffer_.erase(peer);
  auto link = PeerLink::create(*deps_.peers, servers, deps_.queue);
  if (!link)
    return;
  if (auto it = links_.find(peer); it != links_.end())
    removeLink(peer, it->second.link.get(), /*closeIt=*/true);  // a newer offer got here first
  links_[peer].link = link;
  std::vector<IceCandidate> early;
  if (auto it = earlyCandidates_.find(peer); it != earlyCandidates_.end()) {
    early = std::move(it->second);
    earlyCandidates_.erase(it);
  }
  std::weak_ptr<AnywhereHost> weak = weak_from_this();
  std::weak_ptr<PeerLink> weakLink = link;
  // A candidate found while there is no socket is dropped, not queued.
  link->onCandidate = [weak, peer](IceCandidate c) {
    auto h = weak.lock();
    if (!h || !h->socket_)
      return;
    Signal s;
    s.type = "candidate";
    s.peer = peer;
    s.candidate = c.sdp;
    s.sdpMid = c.sdpMid;
    s.sdpMLineIndex = c.sdpMLineIndex;
    h->socket_->send(s);
  };
  link->onFailed = [weak, weakLink, peer] {
    auto h = weak.lock();
    auto l = weakLink.lock();
    if (h && l)
      h->removeLink(peer, l.get(), /*closeIt=*/true);
  };
  // If the host or link is already gone, nobody will take the stream, so it is finished at once.
  link->onChannelStream = [weak, weakLink, peer](std::shared_ptr<DataChannelStream> stream) {
    auto h = weak.lock();
    auto l = weakLink.lock();
    if (h && l)
      h->deliver(peer, l, stream);
    else
      stream->finish(std::nullopt);
  };
  // Handed over in order of arrival, before the offer is accepted. Later candidates go straight to
  // the link, which is already in links_.
  for (auto& c : early)
    link->addCandidate(std::move(c));
  link->accept(sdp, [weak, weakLink, peer](std::optional<std::string> answer) {
    auto h = weak.lock();
    auto l = weakLink.lock();
    if (!h || !l)
      return;
    if (!answer) {
      h->removeLink(peer, l.get(), /*closeIt=*/true);
      return;
    }
    if (h->socket_) {
      Signal s;
      s.type = "answer";
      s.peer = peer;
      s.sdp = *answer;
      h->socket_->send(s);
    }
  });
  links_[peer].timeout = deps_.queue->after(kLinkTimeout, [weak, weakLink, peer] {
    auto h = weak.lock();
    auto l = weakLink.lock();
    if (!h || !l)
      return;
    // The peer may have a newer link by now, so both the link and its delivered flag are checked
    // before it is removed.
    auto it = h->links_.find(peer);
    if (it != h->links_.end() && it->second.link == l && !it->second.delivered)
      h->removeLink(peer, l.get(), /*closeIt=*/true);
  });
  publish();
}

void AnywhereHost::deliver(const std::string& peer,
                           const std::shared_ptr<PeerLink>& link,
                           const std::shared_ptr<DataChannelStream>& stream) {
  auto it = links_.find(peer);
  if (it == links_.end() || it->second.link != link || it->second.delivered || !onStream) {
    // One stream per link: a second channel ends the link, and with it the first stream.
    std::shared_ptr<DataChannelStream> first;
    if (it != links_.end() && it->second.link == link)
      first = it->second.stream.lock();
    stream->finish(std::nullopt);
    if (first)
      first->finish(std::nullopt);
    return;
  }
  // Set before onStream is called, so a second channel opened in the meantime is refused.
  it->second.delivered = true;
  it->second.stream = stream;
  if (it->second.timeout)
    it->second.timeout->cancel();
  std::weak_ptr<AnywhereHost> weak = weak_from_this();
  std::weak_ptr<PeerLink> weakLink = link;
  // Installed before the hand-over, so a receiver that finishes the stream immediately still gets
  // the entry removed.
  stream->onFinish = [weak, weakLink, peer] {
    auto h = weak.lock();
    auto l = weakLink.lock();
    if (h && l)
      h->removeLink(peer, l.get(), /*closeIt=*/false);
  };
  onStream(makeStreamHandle(stream));
}

// Compares the link as well as the peer, so a late callback from a replaced link can't remove its
// successor.
void AnywhereHost::removeLink(const std::string& peer, const PeerLink* link, bool closeIt) {
  auto it = links_.find(peer);
  if (it == links_.end() || it->second.link.get() != link)
    return;
  // Taken out of the map before closing, so a callback from close finds nothing more to remove.
  // The local entry keeps the link alive until the end, since the callers pass a raw pointer.
  Link entry = std::move(it->second);
  links_.erase(it);
  if (entry.timeout)
    entry.timeout->cancel();
  if (closeIt)
    entry.link->close();
  publish();
}

void AnywhereHost::joinRelay(const std::string& session) {
  // A repeated session is ignored while its relay is open, and new ones are refused once
  // kMaxRelays are held.
  if (!enabled_ || relays_.count(session) || relays_.size() >= kMaxRelays)
    return;
  if (!isValidRelaySession(session))
    return;
  auto items = query();
  if (!items)
    return;
  auto url = endpointUrl(deps_.baseUrl, "/v1/relay/" + room_ + "/mac/" + session, *items, true);
  if (!url)
    return;
  auto relay = std::make_shared<RelayStream>(*url, deps_.queue, deps_.web);
  std::weak_ptr<AnywhereHost> weak = weak_from_this();
  std::weak_ptr<RelayStream> weakRelay = relay;
  relay->onFinish = [weak, weakRelay, session] {
    auto h = weak.lock();
    if (!h)
      return;
    auto it = h->relays_.find(session);
    if (it != h->relays_.end() && it->second == weakRelay.lock()) {
      h->relays_.erase(it);
      h->publish();
    }
  };
  // Registered before the hand-over, so that a relay finishing during it is found and erased by
  // onFinish.
  relays_[session] = relay;
  publish();
  if (onStream)
    onStream(makeStreamHandle(relay));
  else
    relay->close();
}

void AnywhereHost::setOnline(bool online) {
  online_ = online;
  // Published before the callback, so a listener that reads the snapshot sees the new state.
  publish();
  if (onOnline)
    onOnline(online);
}

// Has to follow each change to the copied fields, or readers keep the old values. The copy is
// built first, and the lock is held only for the assignment.
void AnywhereHost::publish() {
  Snapshot s;
  s.enabled = enabled_;
  s.online = online_;
  s.attempt = attempt_;
  s.retryAt = retryAt_;
  s.links = links_.size();
  s.relays = relays_.size();
  std::lock_guard lock(snapshotLock_);
  snapshot_ = s;
}

AnywhereHost::Snapshot AnywhereHost::snapshot() const {
  Snapshot s;
  {
    std::lock_guard lock(snapshotLock_);
    s = snapshot_;
  }
  // Worked out on reading, so the countdown is current without a new publish: a retry at 100 read
  // at 97.5 gives 2.5, and one already past gives 0.
  if (s.retryAt)
    s.retryIn = std::max(0.0, *s.retryAt - deps_.queue->now());
  return s;
}

}  // namespace tavlio
