/*
 * Turns the model's callbacks into log lines and terminal questions, and carries the answers back
 * to the model. Work that starts outside the model's callbacks (a DNS-SD failure, a typed answer,
 * a control request) is posted to the main queue with only a weak reference to the host. The
 * remembered lines and the open-question flag are therefore touched on that queue alone and need
 * no lock. create() links the view to the model and the destructor unlinks it.
 */
#include "app/headless_host.h"

#include "app/terminal_prompt.h"
#include "platform/dns_sd.h"

namespace tavlio {

namespace {

std::string quoted(const std::string& name) {
  return "\u201c" + name + "\u201d";
}

// Runs fn(host) on the main queue if the host is still there then.
template <typename Fn>
void onHost(const std::weak_ptr<HeadlessHost>& weak, SerialQueue& queue, Fn fn) {
  // The weak reference is locked when the work runs, not when it is posted, so queued work neither
  // keeps the host alive nor reaches a destroyed one; it is dropped.
  queue.async([weak, fn = std::move(fn)]() mutable {
    if (auto host = weak.lock())
      fn(*host);
  });
}

}  // namespace

std::shared_ptr<HeadlessHost> HeadlessHost::create(Parts parts) {
  // Copied out first, because `parts` is moved from when the host is built.
  auto dnsSd = parts.server.dnsSd;
  auto mainQueue = parts.mainQueue;
  std::shared_ptr<HeadlessHost> host(new HeadlessHost(std::move(parts)));
  std::weak_ptr<HeadlessHost> weak = host;
  if (dnsSd) {
    dnsSd->onUnavailable = [weak, mainQueue](std::string reason) {
      onHost(weak, *mainQueue, [reason](HeadlessHost& h) { h.discoveryUnavailable(reason); });
    };
  }
  host->model_->addView(host.get());
  return host;
}

HeadlessHost::HeadlessHost(Parts parts) : log_(parts.log), mainQueue_(parts.mainQueue) {
  if (parts.terminalFd)
    prompt_ = std::make_unique<TerminalPrompt>(*parts.terminalFd, log_);
  model_ = HostModel::create(std::move(parts));
}

HeadlessHost::~HeadlessHost() {
  // Others may hold the model through model() and outlive this object, so it must forget this
  // view, which it knows by raw pointer.
  model_->removeView(this);
  prompt_.reset();  // joins its thread before the rest goes
}

void HeadlessHost::start(bool) {
  model_->start();
}

void HeadlessHost::shutdown(std::function<void()> done) {
  // A repeated call returns here and its `done` is never run; only the first caller is told.
  if (model_->stopping())
    return;
  if (prompt_)
    prompt_->cancel();
  model_->shutdown(std::move(done));
}

void HeadlessHost::handleControl(ControlRequest request, ControlServer::Reply reply) {
  std::weak_ptr<HeadlessHost> weak = weak_from_this();
  mainQueue_->async([weak, request = std::move(request), reply = std::move(reply)] {
    auto host = weak.lock();
    // A reply is sent on this path too, so the requester gets an answer even when the host has
    // gone before its turn on the queue.
    if (!host || host->model_->stopping()) {
      reply({false, "the host is stopping", {}});
      return;
    }
    reply(handleControlRequest(request, *host->model_));
  });
}

void HeadlessHost::modelChanged() {
  const HostStatus& status = model_->status();
  std::string line;
  if (std::holds_alternative<StatusReady>(status)) {
    auto port = model_->listeningPort();
    line = port ? "listening on port " + std::to_string(*port) : "ready";
  } else if (auto* c = std::get_if<StatusConnected>(&status)) {
    line = "connected to " + terminalSafe(displayName(c->deviceName));
  } else if (auto* f = std::get_if<StatusFailed>(&status)) {
    line = "failed: " + terminalSafe(f->message);
  }
  // Unrelated model changes arrive here as well, so a line is said only when it differs from the
  // last one. A status without a line leaves the last one remembered: ready on port 5000, such a
  // status, then ready on 5000 again prints once.
  if (!line.empty() && line != lastStatusLine_) {
    lastStatusLine_ = line;
    say(line);
  }
  // Reach from anywhere, once a service is set up: a line when it comes or goes.
  if (!model_->anywhereAvailable())
    return;
  const HostServer::AnywhereState& anywhere = model_->shownAnywhere();
  if (!anywhere.configured)
    return;
  // The switch is looked at first: when off, the online state does not matter.
  std::string reach = !anywhere.enabled ? "connecting from anywhere is off"
                      : anywhere.online ? "reachable from anywhere"
                                        : "not reachable from anywhere right now";
  if (reach == lastAnywhereLine_)
    return;
  lastAnywhereLine_ = reach;
  say(reach);
}

void HeadlessHost::pairingRequested() {
  auto pending = model_->pendingPairing();
  if (!pending)
    return;
  std::string name = pending->deviceName;
  std::string code = terminalSafe(pending->code);
  // The answer carries this id, so it names the request that was asked about, not whichever is
  // pending by then.
  std::string id = pending->requestId;
  say(quoted(name) + " asks to pair, code " + code + " (tavlio approve --code \"" + code +
      "\", or tavlio deny)");
  if (prompt_ && prompt_->usable()) {
    std::weak_ptr<HeadlessHost> weak = weak_from_this();
    auto mainQueue = mainQueue_;
    // Set after the say() above, which clears the flag.
    questionOnScreen_ = true;
    prompt_->ask("Allow " + quoted(name) + " to use this computer? Code " + code + " [y/N] ",
                 [weak, mainQueue, id](bool yes) {
                   onHost(weak, *mainQueue, [id, yes](HeadlessHost& h) {
                     h.questionOnScreen_ = false;  // the answer ended the line
                     h.terminalAnswer(id, yes);
                   });
                 });
  }
}

void HeadlessHost::pairingAnswered(const std::string& deviceName, bool approved) {
  if (prompt_)
    prompt_->cancel();
  say(std::string(approved ? "approved " : "denied ") + quoted(deviceName));
}

void HeadlessHost::pairingWithdrawn(const std::string& deviceName) {
  if (prompt_)
    prompt_->cancel();
  say("the pairing request from " + quoted(deviceName) + " was withdrawn");
}

void HeadlessHost::notice(const std::string& text) {
  say(terminalSafe(text));
}

void HeadlessHost::terminalAnswer(const std::string& requestId, bool approve) {
  model_->answerPairing(requestId, approve);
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
  // Only the first line after a question gets the extra newline.
  questionOnScreen_ = false;
  std::fprintf(log_, "%stavlio: %s\n", lead, line.c_str());
  std::fflush(log_);
}

}  // namespace tavlio
