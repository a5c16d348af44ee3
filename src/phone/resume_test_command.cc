// tavlio-phone resume-test HOST PORT
#include "phone/phone_command.h"
#include "phone/phone_runtime.h"

namespace tavlio {
namespace {

// The pause between the drop and the reconnect: long enough for the host to see the drop, well
// inside its grace period.
constexpr double kReconnectDelay = 0.5;

int runResumeTest(const CliOptions& options) {
  return withRuntime(options, [&](PhoneRuntime& rt) {
    std::shared_ptr<PhoneClient> first = rt.connect(), second;
    WorkHandle reconnect;
    auto failed = [&rt](const PhoneFailure& failure) {
      printLine(describe(failure));
      rt.finish(1);
    };
    auto connectAgain = [&] {
      second = rt.connect();
      PhoneClient* c = second.get();
      second->onAuthorized = [c](const Authorized& a) {
        printLine("second: " + authorizedText(a));
        printLine(std::string("resumed: ") + (a.resumed ? "true" : "false"));
        c->sayGoodbye();
      };
      second->onSessionClosed = [&rt](std::optional<StreamError>) { rt.finish(0); };
      second->onFailed = failed;
      second->start();
    };
    PhoneClient* c = first.get();
    first->onAuthorized = [c](const Authorized& a) {
      printLine("first: " + authorizedText(a));
      c->close();  // no goodbye: the host keeps the session for us
    };
    first->onSessionClosed = [&](std::optional<StreamError>) {
      printLine("dropped");
      reconnect = rt.after(kReconnectDelay, connectAgain);
    };
    first->onFailed = failed;
    first->start();
    return rt.run();
  });
}

PhoneCommand::Registration registration({
    "resume-test",
    "resume-test HOST PORT",
    "drop a session without goodbye, reconnect, and report whether it was resumed",
    "Connects as a paired phone, closes the connection without goodbye as soon as it is\n"
    "authorized, reconnects half a second later and prints \"resumed: true\" when the host gave\n"
    "the session back (\"resumed: false\" otherwise), then says goodbye. Exits 0 when both\n"
    "connections were authorized.\n",
    runResumeTest,
});

}  // namespace
}  // namespace tavlio
