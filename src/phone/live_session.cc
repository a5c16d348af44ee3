/*
 * Drives a PhoneClient through one session and turns its callbacks into printed lines, tally
 * counts and recorder input. start() sets the callbacks before starting the client; authorized()
 * then sends the config and begins pinging. However an authorized session ends, closed() finishes
 * the recording, prints the summary and sets the exit status. A failure before authorization
 * finishes the runtime with 1 and prints no summary.
 */
#include "phone/live_session.h"

#include "protocol/json_codec.h"

namespace tavlio {

LiveSession::LiveSession(PhoneRuntime& runtime, bool sendConfig)
    : runtime_(runtime), sendConfig_(sendConfig), client_(runtime.connect()) {}

LiveSession::~LiveSession() {
  // The callbacks capture this and the client is shared, so they are cleared in case the client
  // outlives this object.
  pinger_.reset();
  client_->onAuthorized = nullptr;
  client_->onFailed = nullptr;
  client_->onMessage = nullptr;
  client_->onSessionClosed = nullptr;
}

Result<void> LiveSession::openRecording() {
  const std::string& path = runtime_.options().recordPath;
  if (path.empty())
    return {};
  auto opened = recorder_.open(path);
  if (!opened)
    return opened;
  // Set only after a successful open, so messages and closed() never touch a recorder that isn't
  // open.
  recording_ = true;
  return {};
}

void LiveSession::start() {
  client_->onAuthorized = [this](const Authorized& a) { authorized(a); };
  client_->onFailed = [this](const PhoneFailure& failure) {
    printLine(describe(failure));
    if (failure.kind == PhoneFailure::Kind::hostKeyChanged)
      printError(describe(failure));
    runtime_.finish(1);
  };
  client_->onMessage = [this](MessageType type, const Bytes& payload) {
    tally_.add(type, payload);
    // The computer's status and alerts as they come, one line each.
    if (type == MessageType::macStatus) {
      if (auto status = decodeRecord<MacStatus>(payload))
        printLine("status: " + macStatusText(*status));
    } else if (type == MessageType::macAlert) {
      if (auto alert = decodeRecord<MacAlert>(payload))
        printLine("alert: " + macAlertText(*alert));
    }
    if (recording_) {
      if (type == MessageType::videoFormat)
        recorder_.addFormat(payload);
      else if (type == MessageType::videoFrame)
        recorder_.addFrame(payload);
    }
    if (onMessage)
      onMessage(type, payload);
  };
  client_->onSessionClosed = [this](std::optional<StreamError> error) { closed(std::move(error)); };
  client_->start();
}

void LiveSession::authorized(const Authorized& a) {
  tally_.authorized(a);
  printLine(authorizedText(a));
  if (sendConfig_)
    client_->sendRecord(MessageType::sessionConfig, runtime_.options().config);
  // The timer holds a raw pointer, so it must go before client_ does: the destructor resets it
  // first.
  PhoneClient* client = client_.get();
  pinger_ = std::make_unique<RepeatingTimer>(*runtime_.queue(), 1.0, 1.0,
                                             [client] { client->send(MessageType::ping, {}); });
  if (onAuthorized)
    onAuthorized(a);
}

void LiveSession::endWithGoodbye() {
  // The first ending wins: drop() after endWithGoodbye() does nothing, and the summary keeps
  // "goodbye".
  if (!ending_.empty())
    return;
  // Set before the client is told, because closed() takes an empty ending_ to mean that the host
  // ended the session.
  ending_ = "goodbye";
  pinger_.reset();
  client_->sayGoodbye();
}

void LiveSession::drop() {
  if (!ending_.empty())
    return;
  ending_ = "dropped without goodbye";
  pinger_.reset();
  client_->close();
}

void LiveSession::closed(std::optional<StreamError> error) {
  pinger_.reset();
  // With an error whose message is "reset" this reads "closed by the host (reset)"; without one,
  // just "closed by the host".
  if (ending_.empty())
    ending_ = "closed by the host" + (error ? " (" + error->message + ")" : std::string());
  tally_.setEnding(ending_);
  int status = 0;
  if (recording_) {
    // Closed before the summary and finish(), since a failed close turns exit status 0 into 1.
    auto done = recorder_.close();
    recording_ = false;
    if (!done) {
      printError(done.error());
      status = 1;
    } else {
      printLine("recorded: " + runtime_.options().recordPath + " (" +
                std::to_string(recorder_.framesWritten()) + " frames, " +
                std::to_string(recorder_.bytesWritten()) + " bytes)");
    }
  }
  std::fputs(tally_.format().c_str(), stdout);
  std::fflush(stdout);
  runtime_.finish(status);
}

}  // namespace tavlio
