// ServiceSession: the session the file and clipboard commands hold. It connects as a paired
// phone, pings every second so the host keeps the session, reports a failed handshake or a
// session the host ended early, and ends with goodbye and the exit status the command chose.
// Prints nothing on its own apart from those failures (stdout stays the command's). Lives on the
// runtime's queue, like the client it drives.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "phone/phone_runtime.h"

namespace tavlio {

class ServiceSession {
 public:
  explicit ServiceSession(PhoneRuntime& runtime);
  ~ServiceSession();

  std::function<void(const Authorized&)> onAuthorized;
  std::function<void(MessageType, const Bytes&)> onMessage;

  void start();
  // start(), then drives the runtime until the session ends; returns the exit status.
  int run();
  PhoneClient& client() { return *client_; }
  // Says goodbye; the runtime then finishes with `status`.
  void finish(int status);
  // Prints `error` and ends with status 1.
  void fail(const std::string& error);
  bool ending() const { return ending_; }

 private:
  PhoneRuntime& runtime_;
  std::shared_ptr<PhoneClient> client_;
  std::unique_ptr<RepeatingTimer> pinger_;
  bool ending_ = false;
  int status_ = 0;
};

}  // namespace tavlio
