/*
 * Sets up what a command needs to reach a host and drives its event loop on the calling thread.
 * create() loads the identity first, because the pins' path derives from the identity's path and
 * the room from a pin. connect() then hands these to a client, and run() processes the queue until
 * finish() records a status and stops it. Timers made by after() are tracked here so that run()
 * can cancel them on the way out.
 */
#include "phone/phone_runtime.h"

#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "phone/transports.h"
#include "protocol/rendezvous_signing.h"

namespace tavlio {

struct PhoneRuntime::Signals {
  explicit Signals(boost::asio::io_context& io) : set(io, SIGINT, SIGTERM) {}
  boost::asio::signal_set set;
};

void printLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void printError(const std::string& line) {
  std::fputs(("tavlio-phone: " + line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Without a thread of its own the queue does its work inside run(), so callbacks and the command
// share one thread.
PhoneRuntime::PhoneRuntime(const CliOptions& options)
    : options_(options), queue_(std::make_shared<AsioQueue>("phone", /*ownThread=*/false)) {}

PhoneRuntime::~PhoneRuntime() {
  // The signal set uses the queue's io_context, so it goes first, while that context still exists;
  // destroying it also cancels the pending wait.
  signals_.reset();
  queue_->stop();
}

Result<std::unique_ptr<PhoneRuntime>> PhoneRuntime::create(const CliOptions& options) {
  std::unique_ptr<PhoneRuntime> runtime(new PhoneRuntime(options));
  std::string path = options.identityPath.empty() ? defaultIdentityPath() : options.identityPath;
  bool created = false;
  auto identity = PhoneIdentity::loadOrCreate(path, options.name, &created);
  if (!identity)
    return unexpected(identity.error());
  if (created)
    printError("created a new identity \"" + identity->deviceName + "\" in " + path);
  else if (!options.name.empty() && options.name != identity->deviceName)
    printError("--name applies to a new identity only; " + path + " keeps the name \"" +
               identity->deviceName + "\"");
  runtime->identity_ = std::move(*identity);
  auto pins = KnownHosts::load(knownHostsPathFor(path));
  if (!pins)
    return unexpected(pins.error());
  // Shared with every client that connect() makes, so a pin written through one connection is
  // visible to the next.
  runtime->knownHosts_ = std::make_shared<KnownHosts>(std::move(*pins));
  if (!options.via.empty()) {
    // The service knows the host by the room of its identity key, which only a phone that has
    // paired with it (and pinned the key) knows.
    auto pinned = runtime->knownHosts_->lookup(options.host);
    if (!pinned)
      return unexpected("\"" + options.host +
                        "\" is not a host this phone has paired with (by ID or name); pair on "
                        "the local network first");
    runtime->room_ = rendezvous::roomIdentifier(pinned->second);
  }
  return runtime;
}

std::shared_ptr<PhoneClient> PhoneRuntime::connect() {
  auto stream = makeTransport(options_, *queue_, identity_, room_, clock_);
  PhoneClient::Options clientOptions;
  clientOptions.handshakeTimeout = options_.handshakeTimeout;
  // The identity is passed by value, so identity_ stays intact and connect() can be called again.
  auto client =
      PhoneClient::create(std::move(stream), queue_, identity_, knownHosts_, clientOptions);
  client->onPairingCode = [](const std::string& code) { printLine("code " + code); };
  client->onWarning = [](const std::string& text) { printError(text); };
  return client;
}

int PhoneRuntime::run() {
  // A command may have called finish() before getting here, for example from a callback during
  // start(); the loop is then skipped and the recorded status returned.
  if (!finished_) {
    signals_ = std::make_unique<Signals>(queue_->ioContext());
    signals_->set.async_wait([this](const boost::system::error_code& ec, int) {
      // A cancelled wait also calls this handler, with an error set, and must not count as a
      // signal. 130 is the shell's convention for SIGINT, 128 + 2, and is used for SIGTERM as
      // well.
      if (!ec)
        finish(130);
    });
    queue_->run();
  }
  for (const auto& timer : timers_)
    timer->cancel();
  timers_.clear();
  return status_;
}

WorkHandle PhoneRuntime::after(double seconds, std::function<void()> fn) {
  auto timer = queue_->after(seconds, std::move(fn));
  // Timers restarted often (a transfer's silence limit) cancel the one before.
  std::erase_if(timers_, [](const WorkHandle& t) { return t->isCancelled(); });
  timers_.push_back(timer);
  return timer;
}

void PhoneRuntime::finish(int status) {
  // The first status wins: finish(1) from a failure followed by finish(0) from a later close still
  // exits with 1.
  if (finished_)
    return;
  finished_ = true;
  status_ = status;
  // Makes the loop return without running the handlers still waiting in it.
  queue_->ioContext().stop();
}

std::string authorizedText(const Authorized& authorized) {
  return std::string("authorized (resumed: ") + (authorized.resumed ? "true" : "false") + ")";
}

}  // namespace tavlio
