/*
 * Keeps the program's commands in one name-ordered list and supplies the shared frames that run a
 * command against a host. withRuntime builds the runtime and turns a failure to do so into status
 * 1; the other two frames call it and add a connection or a service session. In
 * authorizeThenGoodbye the client's callbacks carry the flow until finish() makes run() return.
 */
#include "phone/phone_command.h"

#include <algorithm>

#include "phone/phone_runtime.h"
#include "phone/service_session.h"

namespace tavlio {
namespace {

std::vector<PhoneCommand>& registry() {
  // Built on the first call, so a static Registration in another file can use it whatever order
  // the files' statics are initialized in.
  static std::vector<PhoneCommand> commands;
  return commands;
}

}  // namespace

PhoneCommand::Registration::Registration(PhoneCommand command) {
  auto& commands = registry();
  commands.push_back(std::move(command));
  // Adding and sorting can move the elements, so a pointer from find() holds only until the next
  // registration.
  std::sort(commands.begin(), commands.end(),
            [](const PhoneCommand& a, const PhoneCommand& b) { return a.name < b.name; });
}

const std::vector<PhoneCommand>& PhoneCommand::all() {
  return registry();
}

const PhoneCommand* PhoneCommand::find(const std::string& name) {
  for (const auto& c : registry())
    if (c.name == name)
      return &c;
  return nullptr;
}

int withRuntime(const CliOptions& options, const std::function<int(PhoneRuntime&)>& command) {
  auto runtime = PhoneRuntime::create(options);
  if (!runtime) {
    printError(runtime.error());
    return 1;
  }
  return command(**runtime);
}

int authorizeThenGoodbye(const CliOptions& options, const char* closedLine) {
  return withRuntime(options, [&](PhoneRuntime& rt) {
    auto client = rt.connect();
    // A raw pointer, because a shared one inside the client's own callback would keep the client
    // alive for good; `client` outlives run().
    PhoneClient* c = client.get();
    client->onAuthorized = [c](const Authorized& a) {
      printLine(authorizedText(a));
      c->sayGoodbye();
    };
    client->onSessionClosed = [&rt, closedLine](std::optional<StreamError>) {
      if (closedLine != nullptr)
        printLine(closedLine);
      rt.finish(0);
    };
    client->onFailed = [&rt](const PhoneFailure& failure) {
      printLine(describe(failure));
      if (failure.kind == PhoneFailure::Kind::hostKeyChanged)
        printError(describe(failure));
      rt.finish(1);
    };
    client->start();
    return rt.run();
  });
}

int withServiceSession(const CliOptions& options,
                       const std::function<int(PhoneRuntime&, ServiceSession&)>& command) {
  return withRuntime(options, [&](PhoneRuntime& runtime) {
    // Destroyed when the lambda returns, before the runtime it was built on.
    ServiceSession session(runtime);
    return command(runtime, session);
  });
}

}  // namespace tavlio
