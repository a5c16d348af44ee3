// HostServer's public face and the wiring of its parts: the listener hands each new connection
// to admission, its messages to admission or to the live session (whichever holds it), and its
// close to both; admission hands admitted phones to the live session. Every operation hops onto
// the server's queue; snapshots are read where each part keeps them.
#include "server/host_server.h"

#include "server/admission.h"
#include "server/listener.h"
#include "server/live_session.h"
#include "server/server_context.h"
#include "server/session_output.h"
#include "server/status_board.h"

namespace tavlio {

struct HostServer::Impl {
  explicit Impl(HostServerDeps deps);
  void wire();
  // Server's queue; once.
  void stop();

  std::shared_ptr<const ServerContext> context;
  std::shared_ptr<StatusBoard> status;
  std::shared_ptr<LiveSession> session;
  std::shared_ptr<Admission> admission;
  std::shared_ptr<Listener> listener;
  std::shared_ptr<SessionOutput> output;
  bool stopped = false;  // server's queue
};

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

void HostServer::Impl::stop() {
  if (stopped)
    return;
  stopped = true;
  listener->stop();
  admission->stop();
  session->stop();
}

std::string describeStatus(const HostStatus& status) {
  struct Visitor {
    std::string operator()(const StatusStarting&) const { return "starting"; }
    std::string operator()(const StatusReady&) const { return "ready"; }
    std::string operator()(const StatusConnected& s) const {
      return "connected to " + displayName(s.deviceName);
    }
    std::string operator()(const StatusFailed& s) const { return "failed: " + s.message; }
  };
  return std::visit(Visitor{}, status);
}

std::shared_ptr<HostServer> HostServer::create(HostServerDeps deps) {
  std::shared_ptr<HostServer> server(new HostServer(std::move(deps)));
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
  // Reaching the host from anywhere is the coordinator's; this server serves the local network
  // and accepts whatever transports the coordinator hands to acceptTransport().
  (void)connectFromAnywhere;
  onQueue(impl_, [](Impl& i) { i.listener->start(); });
}

void HostServer::stop() {
  onQueue(impl_, [](Impl& i) { i.stop(); });
}

void HostServer::stop(std::function<void()> stopped) {
  onQueue(impl_, [stopped = std::move(stopped)](Impl& i) mutable {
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
  impl_->context->devices().remove(id);
  onQueue(impl_, [id](Impl& i) {
    i.admission->removeDevice(id);
    i.session->removeDevice(id);
    i.status->notifyChange();
  });
}

void HostServer::acceptTransport(std::unique_ptr<ByteStream> stream) {
  auto shared = std::make_shared<std::unique_ptr<ByteStream>>(std::move(stream));
  onQueue(impl_, [shared](Impl& i) { i.listener->acceptTransport(std::move(*shared)); });
}

HostStatus HostServer::status() const {
  return impl_->status->snapshot();
}

std::vector<PairedDevice> HostServer::devices() const {
  return impl_->context->devices().all();
}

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
