// LiveSession: the common body of the commands that hold a session: on authorization it prints
// "authorized (resumed: ...)", sends the sessionConfig, pings every second, counts what arrives
// (SessionTally), records the video when asked and prints the summary when the session ends.
// Lives on the runtime's queue, like the client it drives.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "phone/h264_annexb.h"
#include "phone/phone_runtime.h"
#include "phone/session_tally.h"

namespace tavlio {

class LiveSession {
 public:
  // `sendConfig`: send the options' sessionConfig on authorization.
  LiveSession(PhoneRuntime& runtime, bool sendConfig);
  ~LiveSession();

  // Opens the recording named by --record, if any.
  Result<void> openRecording();
  // Connects and starts the handshake.
  void start();

  // Called once authorized (after the config went out).
  std::function<void(const Authorized&)> onAuthorized;
  // Called for each message after it was counted.
  std::function<void(MessageType, const Bytes&)> onMessage;

  PhoneClient& client() { return *client_; }
  SessionTally& tally() { return tally_; }
  // Ends the session with goodbye, or by dropping the connection; `how` goes in the summary.
  void endWithGoodbye();
  void drop();

 private:
  void authorized(const Authorized& a);
  void closed(std::optional<StreamError> error);

  PhoneRuntime& runtime_;
  bool sendConfig_;
  std::shared_ptr<PhoneClient> client_;
  SessionTally tally_;
  AnnexBRecorder recorder_;
  bool recording_ = false;
  std::unique_ptr<RepeatingTimer> pinger_;
  std::string ending_;
};

}  // namespace tavlio
