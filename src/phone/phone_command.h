// The commands of tavlio-phone. Each command file registers itself with a static
// PhoneCommand::Registration; main() looks the command up by name and prints the help from the
// registered texts. Registration happens before main(); lookups run on the main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "phone/cli_options.h"

namespace tavlio {

class PhoneRuntime;
class ServiceSession;

struct PhoneCommand {
  std::string name;
  std::string usage;    // "pair HOST PORT"
  std::string summary;  // one line
  std::string details;  // the command's own --help, may span lines
  // Returns the exit status: 0 done, 1 refused or failed, 2 bad command line.
  std::function<int(const CliOptions&)> run;

  struct Registration {
    explicit Registration(PhoneCommand command);
  };

  static const std::vector<PhoneCommand>& all();
  static const PhoneCommand* find(const std::string& name);
};

// The opening every command that talks to the host shares: the runtime for `options` (identity
// and pins loaded; a failure is printed and gives status 1), then `command` on it, which ends
// with runtime.run() and whose status is returned. Timers set with runtime.after() are all
// cancelled when run() returns.
int withRuntime(const CliOptions& options, const std::function<int(PhoneRuntime&)>& command);

// Connects, and once authorized says goodbye at once; prints the authorization, or the failure
// (a changed host key on standard error too), and `closedLine` when the session has ended, if
// given. 0 once the session has ended, 1 on a failure.
int authorizeThenGoodbye(const CliOptions& options, const char* closedLine);

// The same with a ServiceSession on that runtime, for the file, clipboard and screen commands:
// `command` installs the session's handlers and ends with session.run().
int withServiceSession(const CliOptions& options,
                       const std::function<int(PhoneRuntime&, ServiceSession&)>& command);

}  // namespace tavlio
