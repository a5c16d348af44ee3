/*
 * Holds one client session for a command and turns the way it ends into the runtime's status.
 * start() wires the client's callbacks, which keep a ping running and pass authorization and
 * messages on to the command's handlers. finish() stores the status and says goodbye; the runtime
 * then stops when the session closes.
 */
#include "phone/service_session.h"

namespace tavlio {

ServiceSession::ServiceSession(PhoneRuntime& runtime)
    : runtime_(runtime), client_(runtime.connect()) {}

// The handlers capture this, while the client is shared and may outlive the session, so they are
// detached here.
ServiceSession::~ServiceSession() {
  pinger_.reset();
  client_->onAuthorized = nullptr;
  client_->onFailed = nullptr;
  client_->onMessage = nullptr;
  client_->onSessionClosed = nullptr;
}

void ServiceSession::start() {
  client_->onAuthorized = [this](const Authorized& a) {
    PhoneClient* client = client_.get();
    pinger_ = std::make_unique<RepeatingTimer>(*runtime_.queue(), 1.0, 1.0,
                                               [client] { client->send(MessageType::ping, {}); });
    if (onAuthorized)
      onAuthorized(a);
  };
  client_->onFailed = [this](const PhoneFailure& failure) {
    printError(describe(failure));
    runtime_.finish(1);
  };
  client_->onMessage = [this](MessageType type, const Bytes& payload) {
    if (onMessage && !ending_)
      onMessage(type, payload);
  };
  client_->onSessionClosed = [this](std::optional<StreamError> error) {
    pinger_.reset();
    // A closing that finish() did not ask for counts as a failure.
    if (!ending_) {
      printError("the host ended the session" + (error ? " (" + error->message + ")" : ""));
      status_ = 1;
    }
    runtime_.finish(status_);
  };
  client_->start();
}

int ServiceSession::run() {
  start();
  return runtime_.run();
}

void ServiceSession::finish(int status) {
  if (ending_)
    return;
  ending_ = true;
  status_ = status;
  pinger_.reset();
  // Without authorization there is no goodbye to wait for, so the runtime is stopped directly.
  if (client_->state() == PhoneClient::State::authorized)
    client_->sayGoodbye();
  else
    runtime_.finish(status);
}

void ServiceSession::fail(const std::string& error) {
  if (ending_)
    return;
  printError(error);
  finish(1);
}

}  // namespace tavlio
