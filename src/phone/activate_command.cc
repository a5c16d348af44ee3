// tavlio-phone activate HOST PORT PID
#include <charconv>

#include "phone/phone_command.h"
#include "phone/service_session.h"
#include "protocol/json_codec.h"

namespace tavlio {
namespace {

// Checks the PID before connecting, then sends one message as soon as the host authorizes the
// session.
int runActivate(const CliOptions& options) {
  int32_t pid = 0;
  // No argument and several both become an empty string, so one test below covers them.
  const std::string arg = options.arguments.size() == 1 ? options.arguments[0] : "";
  auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), pid);
  // The end check refuses "12x", and ec a number too large for int32_t.
  if (arg.empty() || ec != std::errc() || end != arg.data() + arg.size() || pid <= 0) {
    printError("activate needs one PID, a positive number (see tavlio-phone activate --help)");
    return 2;
  }
  return withServiceSession(options, [&](PhoneRuntime&, ServiceSession& session) {
    session.onAuthorized = [&](const Authorized&) {
      // finish() waits for the send's callback, so the session does not end before the message is
      // out.
      session.client().send(MessageType::activateApp, encodeRecord(AppActivation{pid}), [&] {
        printLine("activated " + std::to_string(pid));
        session.finish(0);
      });
    };
    return session.run();
  });
}

PhoneCommand::Registration registration({
    "activate",
    "activate HOST PORT PID",
    "switch the host to an app (the PID of an \"apps\" line)",
    "Sends the activation and says goodbye once it is written (prints \"activated PID\"). The\n"
    "host brings the app's windows forward; during a session with a shaped display it also\n"
    "gathers them there, which \"input-script ... activate:PID\" shows.\n",
    runActivate,
});

}  // namespace
}  // namespace tavlio
