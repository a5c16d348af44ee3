// tavlio-phone goodbye HOST PORT
#include "phone/phone_command.h"
#include "phone/phone_runtime.h"

namespace tavlio {
namespace {

int runGoodbye(const CliOptions& options) {
  return withRuntime(options, [&](PhoneRuntime& rt) {
    auto client = rt.connect();
    PhoneClient* c = client.get();
    client->onAuthorized = [c](const Authorized& a) {
      printLine(authorizedText(a));
      c->sayGoodbye();
    };
    client->onSessionClosed = [&rt](std::optional<StreamError>) {
      printLine("goodbye sent");
      rt.finish(0);
    };
    client->onFailed = [&rt](const PhoneFailure& failure) {
      printLine(describe(failure));
      rt.finish(1);
    };
    client->start();
    return rt.run();
  });
}

PhoneCommand::Registration registration({
    "goodbye",
    "goodbye HOST PORT",
    "connect and end the session at once with goodbye",
    "Connects as a paired phone and sends goodbye, which ends the session on the host at once\n"
    "(also a session kept for this phone after a dropped connection).\n",
    runGoodbye,
});

}  // namespace
}  // namespace tavlio
