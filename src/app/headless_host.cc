#include "app/headless_host.h"

#include <chrono>
#include <thread>

#include "app/terminal_prompt.h"
#include "platform/dns_sd.h"

namespace tavlio {

namespace {

// How long the teardown may take on the way out.
constexpr double kShutdownLimit = 5.0;

std::string quoted(const std::string& name) {
  return "\u201c" + name + "\u201d";
}

// Runs fn(host) on the main queue if the host is still there then.
template <typename Fn>
void onHost(const std::weak_ptr<HeadlessHost>& weak, SerialQueue& queue, Fn fn) {
  queue.async([weak, fn = std::move(fn)]() mutable {
    if (auto host = weak.lock())
      fn(*host);
  });
}

}  // namespace

std::shared_ptr<HeadlessHost> HeadlessHost::create(Parts parts) {
  std::shared_ptr<HeadlessHost> host(new HeadlessHost(std::move(parts)));
  host->installCallbacks();
  return host;
}

HeadlessHost::HeadlessHost(Parts parts) : parts_(std::move(parts)) {
  parts_.server.queue = parts_.netQueue;
  parts_.server.mainQueue = parts_.mainQueue;
  if (parts_.terminalFd)
    prompt_ = std::make_unique<TerminalPrompt>(*parts_.terminalFd, parts_.log);
}

HeadlessHost::~HeadlessHost() {
  if (parts_.networkChanges)
    parts_.networkChanges->stop();
  prompt_.reset();  // joins its thread before the rest goes
}

void HeadlessHost::installCallbacks() {
  std::weak_ptr<HeadlessHost> weak = weak_from_this();
  auto mainQueue = parts_.mainQueue;
  if (parts_.server.dnsSd) {
    parts_.server.dnsSd->onUnavailable = [weak, mainQueue](std::string reason) {
      onHost(weak, *mainQueue, [reason](HeadlessHost& h) { h.discoveryUnavailable(reason); });
    };
  }
  server_ = HostServer::create(parts_.server);
  server_->onChange = [weak] {
    if (auto host = weak.lock())
      host->statusChanged();
  };
  server_->onPairingRequest = [weak](std::optional<PairingRequest> request) {
    if (auto host = weak.lock())
      host->pairingChanged(std::move(request));
  };
}

void HeadlessHost::start(bool connectFromAnywhere) {
  server_->start(connectFromAnywhere);
  if (auto changes = parts_.networkChanges) {
    // The coordinator itself ignores a nudge that comes within 5 s of its last attempt, so a
    // burst of changes costs one reconnection.
    std::weak_ptr<HostServer> weak = server_;
    changes->onChange = [weak](NetworkChanges::Change) {
      if (auto s = weak.lock())
        s->nudgeAnywhere();
    };
    changes->start(parts_.mainQueue);
  }
}

void HeadlessHost::shutdown(std::function<void()> done) {
  if (stopping_)
    return;
  stopping_ = true;
  if (parts_.networkChanges)
    parts_.networkChanges->stop();
  if (pending_)
    respondToPairing(false);
  if (prompt_)
    prompt_->cancel();
  auto finished = std::make_shared<bool>(false);
  auto finish = [finished, done = std::move(done)] {
    if (*finished)
      return;
    *finished = true;
    done();
  };
  // The session ends with its whole teardown (displays restored, the lock posted here) before
  // the queues stop: `done` runs on this queue after everything the teardown posted to it. A
  // teardown that hangs does not hold the exit beyond the limit.
  auto mainQueue = parts_.mainQueue;
  server_->stop([mainQueue, finish] { mainQueue->async(finish); });
  mainQueue->after(kShutdownLimit, finish);
}

void HeadlessHost::handleControl(ControlRequest request, ControlServer::Reply reply) {
  std::weak_ptr<HeadlessHost> weak = weak_from_this();
  parts_.mainQueue->async([weak, request = std::move(request), reply = std::move(reply)] {
    auto host = weak.lock();
    if (!host || host->stopping_) {
      reply({false, "the host is stopping", {}});
      return;
    }
    reply(handleControlRequest(request, *host));
  });
}

std::optional<std::string> HeadlessHost::lidMode(std::optional<bool> on) {
  if (!parts_.lidMode)
    return std::nullopt;
  return parts_.lidMode(on);
}

std::optional<std::string> HeadlessHost::stayAvailable(std::optional<std::string> mode) {
  if (!parts_.stayAvailable)
    return std::nullopt;
  return parts_.stayAvailable(std::move(mode));
}

bool HeadlessHost::relaunch() {
  if (!parts_.relaunchAfterExit || !parts_.stop)
    return false;
  say("restarting on request");
  parts_.relaunchAfterExit();
  // After the reply has gone out.
  parts_.mainQueue->async(parts_.stop);
  return true;
}

bool HeadlessHost::blockMainQueue(int seconds) {
  if (!parts_.testHooks)
    return false;
  say("test hook: the main queue blocks for " + std::to_string(seconds) + " s");
  parts_.mainQueue->async(
      [seconds] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); });
  return true;
}

HostStatus HeadlessHost::status() {
  return server_->status();
}

std::optional<HostServer::AnywhereState> HeadlessHost::anywhereState() {
  if (!parts_.server.web)
    return std::nullopt;
  return server_->anywhereState();
}

void HeadlessHost::setConnectFromAnywhere(bool on) {
  server_->setConnectFromAnywhere(on);
}

void HeadlessHost::nudgeAnywhere() {
  server_->nudgeAnywhere();
}

std::optional<std::string> HeadlessHost::tailnetAddress() {
  return parts_.tailnetAddress ? parts_.tailnetAddress() : std::nullopt;
}

std::optional<uint16_t> HeadlessHost::listeningPort() {
  return server_->listeningPort();
}

std::vector<PairedDevice> HeadlessHost::devices() {
  return server_->devices();
}

std::optional<HostControl::PendingPairing> HeadlessHost::pendingPairing() {
  if (!pending_)
    return std::nullopt;
  return PendingPairing{pendingName_, pending_->code, pending_->id.string()};
}

bool HeadlessHost::respondToPairing(bool approve) {
  if (!pending_)
    return false;
  PairingRequest request = std::move(*pending_);
  pending_.reset();
  if (prompt_)
    prompt_->cancel();
  say(std::string(approve ? "approved " : "denied ") + quoted(pendingName_));
  if (request.respond)
    request.respond(approve);
  return true;
}

void HeadlessHost::removeDevice(const std::string& id) {
  server_->removeDevice(id);
}

void HeadlessHost::endSession() {
  server_->endSession();
}

Result<void> HeadlessHost::controlCamera(CameraControl action) {
  if (!parts_.controlCamera)
    return HostControl::controlCamera(action);
  return parts_.controlCamera(action);
}

bool HeadlessHost::sendFiles(const std::vector<std::string>& paths) {
  if (!parts_.sendFiles)
    return false;
  say("sending " + std::to_string(paths.size()) + (paths.size() == 1 ? " file" : " files") +
      " to the phone");
  parts_.sendFiles(paths);
  return true;
}

void HeadlessHost::statusChanged() {
  HostStatus status = server_->status();
  std::string line;
  if (std::holds_alternative<StatusReady>(status)) {
    auto port = server_->listeningPort();
    line = port ? "listening on port " + std::to_string(*port) : "ready";
  } else if (auto* c = std::get_if<StatusConnected>(&status)) {
    line = "connected to " + terminalSafe(displayName(c->deviceName));
  } else if (auto* f = std::get_if<StatusFailed>(&status)) {
    line = "failed: " + terminalSafe(f->message);
  }
  if (!line.empty() && line != lastStatusLine_) {
    lastStatusLine_ = line;
    say(line);
  }
  // Reach from anywhere, once a service is set up: a line when it comes or goes.
  auto anywhere = anywhereState();
  if (!anywhere || !anywhere->configured)
    return;
  std::string reach = !anywhere->enabled ? "connecting from anywhere is off"
                      : anywhere->online ? "reachable from anywhere"
                                         : "not reachable from anywhere right now";
  if (reach == lastAnywhereLine_)
    return;
  lastAnywhereLine_ = reach;
  say(reach);
}

void HeadlessHost::pairingChanged(std::optional<PairingRequest> request) {
  if (!request) {
    if (pending_) {
      pending_.reset();
      if (prompt_)
        prompt_->cancel();
      say("the pairing request from " + quoted(pendingName_) + " was withdrawn");
    }
    return;
  }
  if (stopping_) {
    if (request->respond)
      request->respond(false);
    return;
  }
  pendingName_ = terminalSafe(displayName(request->deviceName));
  std::string code = terminalSafe(request->code);
  Uuid id = request->id;
  pending_ = std::move(request);
  say(quoted(pendingName_) + " asks to pair, code " + code + " (tavlio approve --code \"" + code +
      "\", or tavlio deny)");
  if (prompt_ && prompt_->usable()) {
    std::weak_ptr<HeadlessHost> weak = weak_from_this();
    auto mainQueue = parts_.mainQueue;
    questionOnScreen_ = true;
    prompt_->ask(
        "Allow " + quoted(pendingName_) + " to use this computer? Code " + code + " [y/N] ",
        [weak, mainQueue, id](bool yes) {
          onHost(weak, *mainQueue, [id, yes](HeadlessHost& h) {
            h.questionOnScreen_ = false;  // the answer ended the line
            h.terminalAnswer(id, yes);
          });
        });
  }
}

void HeadlessHost::terminalAnswer(const Uuid& id, bool approve) {
  if (pending_ && pending_->id == id)
    respondToPairing(approve);
}

void HeadlessHost::discoveryUnavailable(const std::string& reason) {
  if (saidUndiscoverable_)
    return;
  saidUndiscoverable_ = true;
  say("cannot be discovered on the local network (" + terminalSafe(reason) +
      "); phones that know the address can still connect");
}

void HeadlessHost::say(const std::string& line) {
  // A question left open on the terminal gets its own line ended first.
  const char* lead = questionOnScreen_ ? "\n" : "";
  questionOnScreen_ = false;
  std::fprintf(parts_.log, "%stavlio: %s\n", lead, line.c_str());
  std::fflush(parts_.log);
}

}  // namespace tavlio
