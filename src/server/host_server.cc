// HostServer's public face and the wiring of its parts: the listener hands each new connection
// to admission, its messages to admission or to the live session (whichever holds it), and its
// close to both; admission hands admitted phones to the live session. Every operation hops onto
// the server's queue; snapshots are read where each part keeps them.
#include "server/host_server.h"

#include "anywhere/anywhere_host.h"
#include "server/admission.h"
#include "server/listener.h"
#include "server/live_session.h"
#include "server/server_context.h"
#include "server/session_output.h"
#include "server/status_board.h"

namespace tavlio {

// Ties the server's parts together and puts its public calls onto one queue. Connections enter
// through the listener, either its own or streams handed over by the connect-from-anywhere
// coordinator, pass through admission and end up in the live session. The parts call each other
// through weak pointers set up in wire(), so Impl's members decide how long they live. Public
// operations go through onQueue, while the status getters read on the caller's thread. Once stop()
// has run, the `stopped` flag keeps the coordinator from being enabled again.
struct HostServer::Impl {
  explicit Impl(HostServerDeps deps);
  void wire();
  // Server's queue; once.
  void stop();
  // Server's queue. The coordinator, made on first use.
  AnywhereHost* anywhereHost();
  void applyConnectFromAnywhere(bool on);

  std::shared_ptr<const ServerContext> context;
  std::shared_ptr<StatusBoard> status;
  std::shared_ptr<LiveSession> session;
  std::shared_ptr<Admission> admission;
  std::shared_ptr<Listener> listener;
  std::shared_ptr<SessionOutput> output;
  std::shared_ptr<AnywhereHost> anywhere;  // server's queue
  // Written on the main queue, where the interface reads it.
  std::shared_ptr<std::atomic<bool>> onlineAnywhere = std::make_shared<std::atomic<bool>>(false);
  AnywhereHost::Snapshot anywhereSnapshot() const {
    std::lock_guard lock(anywhereLock);
    return anywhereForSnapshot ? anywhereForSnapshot->snapshot() : AnywhereHost::Snapshot{};
  }
  mutable std::mutex anywhereLock;
  // A second pointer to the same coordinator: `anywhere` may be touched only on the server's
  // queue, so readers on other threads take this one. It stays null until the first use, and
  // anywhereSnapshot() then returns a default Snapshot.
  std::shared_ptr<AnywhereHost> anywhereForSnapshot;  // any thread, under the lock
  bool stopped = false;  // server's queue
};

// Members are built in the order they are declared, and the later ones need the earlier: status
// takes its queue from context, and the three parts after it take both. Moving a declaration in
// Impl can hand a null pointer to a constructor here.
HostServer::Impl::Impl(HostServerDeps deps)
    : context(std::make_shared<const ServerContext>(std::move(deps))),
      status(std::make_shared<StatusBoard>(context->deps().mainQueue)),
      session(std::make_shared<LiveSession>(context, status)),
      admission(std::make_shared<Admission>(context, status)),
      listener(std::make_shared<Listener>(context, status)),
      output(makeSessionOutput(session, context->deps().queue)) {
  wire();
}

void HostServer::Impl::wire() {
  std::weak_ptr<LiveSession> weakSession = session;
  std::weak_ptr<Admission> weakAdmission = admission;
  listener->onAccepted = [weakAdmission](const std::shared_ptr<FramedConnection>& connection) {
    if (auto a = weakAdmission.lock())
      a->begin(connection);
  };
  listener->onMessage = [weakSession, weakAdmission](
                            const std::shared_ptr<FramedConnection>& connection, MessageType type,
                            Bytes payload) {
    auto s = weakSession.lock();
    auto a = weakAdmission.lock();
    if (!s || !a)
      return;
    // Asked anew for each message, so a connection's messages change from admission to the session
    // as soon as the session holds it.
    if (s->isSession(connection.get()))
      s->dispatch(type, payload);
    else
      a->handleMessage(connection.get(), type, payload);
  };
  listener->onClosed = [weakSession, weakAdmission](FramedConnection* connection) {
    if (auto a = weakAdmission.lock())
      a->connectionClosed(connection);
    if (auto s = weakSession.lock())
      s->connectionClosed(connection);
  };
  admission->onAdmitted = [weakSession](const std::shared_ptr<FramedConnection>& connection,
                                        const ClientHandshake& hello,
                                        const SecureChannel::SessionKeys& keys) {
    if (auto s = weakSession.lock())
      s->admit(connection, hello, keys);
  };
}

// Returns null when the deps carry no `web`. Otherwise the first call builds the coordinator and
// later calls return the same one, so the rendezvous URL and STUN server are read from the
// settings only once.
AnywhereHost* HostServer::Impl::anywhereHost() {
  if (anywhere || !context->deps().web)
    return anywhere.get();
  const Settings& settings = context->settings();
  AnywhereDeps d;
  d.queue = context->deps().queue;
  d.wallClock = context->deps().wallClock ? context->deps().wallClock
                                          : std::make_shared<SystemWallClock>();
  d.web = context->deps().web;
  d.peers = context->deps().peers;
  d.baseUrl = settings.rendezvousURL();
  d.defaultStun = settings.stunServer();
  anywhere = AnywhereHost::create(context->identity(), std::move(d));
  std::weak_ptr<Listener> weakListener = listener;
  anywhere->onStream = [weakListener](std::unique_ptr<ByteStream> stream) {
    if (auto l = weakListener.lock())
      l->acceptTransport(std::move(stream));
  };
  std::weak_ptr<StatusBoard> weakStatus = status;
  auto mainQueue = context->deps().mainQueue;
  std::weak_ptr<std::atomic<bool>> weakFlag = onlineAnywhere;
  anywhere->onOnline = [weakStatus, weakFlag, mainQueue](bool online) {
    mainQueue->async([weakStatus, weakFlag, online] {
      auto f = weakFlag.lock();
      // exchange() returns the previous value, so only a real change notifies: false to true goes
      // on, a repeated true stops here.
      if (!f || f->exchange(online) == online)
        return;
      if (auto s = weakStatus.lock())
        s->notifyChange();
    });
  };
  {
    std::lock_guard lock(anywhereLock);
    anywhereForSnapshot = anywhere;
  }
  return anywhere.get();
}

// Safe to repeat with the same value only as far as enable() and disable() are; the coordinator is
// made even when `on` is false. A request that arrives after stop() ends in disable(), whatever it
// asked for.
void HostServer::Impl::applyConnectFromAnywhere(bool on) {
  AnywhereHost* host = anywhereHost();
  if (!host)
    return;
  if (on && !stopped && isRendezvousConfigured(context->settings().rendezvousURL()))
    host->enable();
  else
    host->disable();
}

void HostServer::Impl::stop() {
  if (stopped)
    return;
  // Set before the teardown, so a second call returns at once. The sources of connections stop
  // first, then the handshakes, then the session.
  stopped = true;
  if (anywhere)
    anywhere->disable();
  listener->stop();
  admission->stop();
  session->stop();
}

std::string describeStatus(const HostStatus& status) {
  struct Visitor {
    std::string operator()(const StatusStarting&) const { return "starting"; }
    std::string operator()(const StatusReady&) const { return "ready"; }
    // The phone chose this name itself, so it goes through displayName, which also limits it to 64
    // code points.
    std::string operator()(const StatusConnected& s) const {
      return "connected to " + displayName(s.deviceName);
    }
    std::string operator()(const StatusFailed& s) const { return "failed: " + s.message; }
  };
  return std::visit(Visitor{}, status);
}

std::shared_ptr<HostServer> HostServer::create(HostServerDeps deps) {
  std::shared_ptr<HostServer> server(new HostServer(std::move(deps)));
  // The owner can be set only here: inside the constructor no shared_ptr to the server exists yet.
  server->impl_->status->setOwner(server);
  return server;
}

HostServer::HostServer(HostServerDeps deps) : impl_(std::make_shared<Impl>(std::move(deps))) {}

HostServer::~HostServer() {
  // Queued work holds the parts weakly; whatever still runs finishes with its own reference.
  // The listener and the connections end with the parts.
  auto impl = std::move(impl_);
  auto queue = impl->context->deps().queue;
  if (queue->isCurrent()) {
    impl->stop();
  } else {
    // Captures impl strongly, unlike onQueue: this may be the last reference, and with a weak one
    // the parts would be gone before stop() ran.
    queue->async([impl] { impl->stop(); });
  }
}

namespace {

// Runs fn(impl) on the server's queue, if the server's parts are still there then.
template <typename Impl, typename Fn>
void onQueue(const std::shared_ptr<Impl>& impl, Fn fn) {
  std::weak_ptr<Impl> weak = impl;
  impl->context->deps().queue->async([weak, fn = std::move(fn)]() mutable {
    if (auto i = weak.lock())
      fn(*i);
  });
}

}  // namespace

void HostServer::start(bool connectFromAnywhere) {
  // The coordinator hands its remote transports to the listener, like accepted TCP streams.
  onQueue(impl_, [connectFromAnywhere](Impl& i) {
    i.listener->start();
    i.applyConnectFromAnywhere(connectFromAnywhere);
  });
}

void HostServer::setConnectFromAnywhere(bool on) {
  onQueue(impl_, [on](Impl& i) {
    // The choice is stored even when there is no coordinator to apply it to.
    Settings(i.context->deps().defaults).setConnectFromAnywhere(on);
    i.applyConnectFromAnywhere(on);
    i.status->notifyChange();
  });
}

// Does nothing if the coordinator was never made; a nudge does not create it.
void HostServer::nudgeAnywhere() {
  onQueue(impl_, [](Impl& i) {
    if (i.anywhere)
      i.anywhere->nudge();
  });
}

// Gathered from separate sources, not at one instant: `online` is updated through the main queue,
// so it can briefly disagree with `enabled` from the snapshot.
HostServer::AnywhereState HostServer::anywhereState() const {
  AnywhereState state;
  state.configured = impl_->context->deps().web &&
                     isRendezvousConfigured(impl_->context->settings().rendezvousURL());
  auto snap = impl_->anywhereSnapshot();
  state.online = impl_->onlineAnywhere->load();
  state.enabled = snap.enabled;
  state.retryIn = snap.retryIn;
  state.links = snap.links;
  state.relays = snap.relays;
  return state;
}

void HostServer::stop() {
  onQueue(impl_, [](Impl& i) { i.stop(); });
}

void HostServer::stop(std::function<void()> stopped) {
  onQueue(impl_, [stopped = std::move(stopped)](Impl& i) mutable {
    // Does nothing if the server has already stopped, but `stopped` is still handed on below, so a
    // repeated stop also passes on its callback.
    i.stop();
    // Queued behind the teardown's stream work, so it runs once that has finished.
    i.session->afterStreamWork(std::move(stopped));
  });
}

void HostServer::endSession() {
  onQueue(impl_, [](Impl& i) { i.session->endSession(); });
}

void HostServer::endSession(std::string reason) {
  onQueue(impl_, [reason = std::move(reason)](Impl& i) { i.session->endSession(reason); });
}

void HostServer::removeDevice(const std::string& id) {
  // Removed from the store at once, on the caller's thread, before the queued work ends what is in
  // progress. A proof handled in between then no longer finds the device stored.
  impl_->context->devices().remove(id);
  onQueue(impl_, [id](Impl& i) {
    i.admission->removeDevice(id);
    i.session->removeDevice(id);
    i.status->notifyChange();
  });
}

void HostServer::acceptTransport(std::unique_ptr<ByteStream> stream) {
  // A unique_ptr capture would make the closure move-only; the shared wrapper keeps it copyable,
  // and the stream is moved out when the work runs.
  auto shared = std::make_shared<std::unique_ptr<ByteStream>>(std::move(stream));
  onQueue(impl_, [shared](Impl& i) { i.listener->acceptTransport(std::move(*shared)); });
}

HostStatus HostServer::status() const {
  return impl_->status->snapshot();
}

std::vector<PairedDevice> HostServer::devices() const {
  return impl_->context->devices().all();
}

// Read without a hop to the queue, so a start() or stop() called just before may not show yet.
std::optional<uint16_t> HostServer::listeningPort() const {
  return impl_->listener->listeningPort();
}

const std::string& HostServer::hostID() const {
  return impl_->context->hostID();
}

std::shared_ptr<SessionOutput> HostServer::output() {
  return impl_->output;
}

}  // namespace tavlio
