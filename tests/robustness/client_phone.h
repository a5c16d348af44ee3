// ClientPhone: the paired phone of the suite, the real phone client library (PhoneClient over a
// TcpClientStream) on its own AsioQueue thread. Each call runs one connection to its end and
// reports what happened; approving a pairing goes through the host's control command.
// Call from one test thread; the client itself lives on the phone's queue.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/asio_queue.h"
#include "phone/known_hosts.h"
#include "phone/phone_identity.h"
#include "raw_phone.h"

namespace tavlio::test_support {
class HostProcess;
}  // namespace tavlio::test_support

namespace tavlio::robust {

using test_support::HostProcess;

struct SessionReport {
  bool authorized = false;
  bool resumed = false;
  bool askedToPair = false;
  std::string failure;  // why it did not get in
  int pings = 0, pongs = 0;
  int messages = 0;  // everything the host sent in the session
  bool closedByHost = false;
};

class ClientPhone {
 public:
  explicit ClientPhone(const Identity& identity);
  ~ClientPhone();

  // Connects; a pairing code is approved on the host (`tavlio approve --code`) when `approve`.
  // Once authorized it sends sessionConfig and a ping every 0.2 s for `seconds`, then says
  // goodbye (or drops the connection when `drop`).
  SessionReport session(HostProcess& host, double seconds, bool approve = false, bool drop = false);
  // Connects, and reports as soon as the host authorized the phone (goodbye follows at once).
  SessionReport admit(HostProcess& host, bool approve = false) { return session(host, 0, approve); }

 private:
  std::shared_ptr<AsioQueue> queue_;
  PhoneIdentity identity_;
  std::shared_ptr<KnownHosts> knownHosts_;
};

}  // namespace tavlio::robust
