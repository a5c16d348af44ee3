// PhoneRuntime: what every tavlio-phone command runs on: the identity and pins named on the
// command line, an AsioQueue driven on the calling thread, connections to the host, and the
// exit status. Created, run and ended on the main thread; its queue carries all the work.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/asio_queue.h"
#include "base/wall_clock.h"
#include "base/result.h"
#include "phone/cli_options.h"
#include "phone/known_hosts.h"
#include "phone/phone_client.h"
#include "phone/phone_identity.h"

namespace tavlio {

class PhoneRuntime {
 public:
  // Loads (or creates) the identity and the pins; the error is a message for the user.
  static Result<std::unique_ptr<PhoneRuntime>> create(const CliOptions& options);
  ~PhoneRuntime();

  const CliOptions& options() const { return options_; }
  const std::shared_ptr<AsioQueue>& queue() const { return queue_; }

  // A new, not yet started client to HOST PORT (or through the service, with --via) with the
  // usual reporting installed: the pairing code goes to stdout as "code 123 456", warnings to
  // stderr.
  std::shared_ptr<PhoneClient> connect();

  // Drives the queue until finish(); returns the exit status. SIGINT and SIGTERM end it with 130.
  // Every timer set with after() is cancelled when it returns, so none outlives the command's
  // state that it refers to.
  int run();
  void finish(int status);
  // Runs fn on the queue after `seconds`.
  WorkHandle after(double seconds, std::function<void()> fn);

 private:
  explicit PhoneRuntime(const CliOptions& options);
  struct Signals;

  CliOptions options_;
  std::shared_ptr<AsioQueue> queue_;
  std::unique_ptr<Signals> signals_;
  PhoneIdentity identity_;
  std::shared_ptr<KnownHosts> knownHosts_;
  std::string room_;  // with --via: the host's room at the service
  SystemWallClock clock_;
  int status_ = 0;
  bool finished_ = false;
  std::vector<WorkHandle> timers_;
};

// Prints one line to stdout and flushes it (scripts read the output while we run).
void printLine(const std::string& line);
void printError(const std::string& line);
// "authorized (resumed: true)", the line the commands print when the host let them in.
std::string authorizedText(const Authorized& authorized);

}  // namespace tavlio
