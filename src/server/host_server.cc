// HostServer's public face: every operation hops onto the server's queue and works on the
// ServerCore there; snapshots are read under the core's snapshot lock.
#include "server/host_server.h"

#include "server/server_core.h"
#include "server/session_output.h"

namespace tavlio {

struct HostServer::Impl {
  std::shared_ptr<ServerCore> core;
  std::shared_ptr<SessionOutput> output;
};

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
  server->impl_->core->owner = server;
  return server;
}

HostServer::HostServer(HostServerDeps deps) : impl_(std::make_unique<Impl>()) {
  impl_->core = std::make_shared<ServerCore>(std::move(deps));
  impl_->output = makeSessionOutput(impl_->core);
}

HostServer::~HostServer() {
  // Queued work holds the core weakly; whatever still runs finishes with its own reference.
  // The listener and the connections end with the core.
  auto core = std::move(impl_->core);
  auto queue = core->deps.queue;
  if (queue->isCurrent()) {
    core->stop();
  } else {
    queue->async([core] { core->stop(); });
  }
}

namespace {

// Runs fn(core) on the server's queue, if the core is still there then.
template <typename Fn>
void onCore(const std::shared_ptr<ServerCore>& core, Fn fn) {
  std::weak_ptr<ServerCore> weak = core;
  core->deps.queue->async([weak, fn = std::move(fn)]() mutable {
    if (auto c = weak.lock())
      fn(*c);
  });
}

}  // namespace

void HostServer::start(bool connectFromAnywhere) {
  // Reaching the host from anywhere is the coordinator's; this server serves the local network
  // and accepts whatever transports the coordinator hands to acceptTransport().
  (void)connectFromAnywhere;
  onCore(impl_->core, [](ServerCore& c) { c.start(); });
}

void HostServer::stop() {
  onCore(impl_->core, [](ServerCore& c) { c.stop(); });
}

void HostServer::stop(std::function<void()> stopped) {
  onCore(impl_->core, [stopped = std::move(stopped)](ServerCore& c) mutable {
    c.stop();
    // Queued behind the teardown's stream work, so it runs once that has finished.
    c.chainStreamTask([stopped = std::move(stopped)](std::function<void()> done) {
      done();
      stopped();
    });
  });
}

void HostServer::endSession() {
  onCore(impl_->core, [](ServerCore& c) { c.endSession(); });
}

void HostServer::endSession(std::string reason) {
  onCore(impl_->core,
         [reason = std::move(reason)](ServerCore& c) { c.endSessionWithReason(reason); });
}

void HostServer::removeDevice(const std::string& id) {
  impl_->core->devices->remove(id);
  onCore(impl_->core, [id](ServerCore& c) { c.removeDevice(id); });
}

void HostServer::acceptTransport(std::unique_ptr<ByteStream> stream) {
  auto shared = std::make_shared<std::unique_ptr<ByteStream>>(std::move(stream));
  onCore(impl_->core, [shared](ServerCore& c) { c.acceptTransport(std::move(*shared)); });
}

HostStatus HostServer::status() const {
  std::lock_guard<std::mutex> guard(impl_->core->snapshotLock);
  return impl_->core->statusSnapshot;
}

std::vector<PairedDevice> HostServer::devices() const {
  return impl_->core->devices->all();
}

std::optional<uint16_t> HostServer::listeningPort() const {
  std::lock_guard<std::mutex> guard(impl_->core->snapshotLock);
  return impl_->core->portSnapshot;
}

const std::string& HostServer::hostID() const {
  return impl_->core->hostID;
}

std::shared_ptr<SessionOutput> HostServer::output() {
  return impl_->output;
}

}  // namespace tavlio
