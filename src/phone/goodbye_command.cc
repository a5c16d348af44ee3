// tavlio-phone goodbye HOST PORT
#include "phone/phone_command.h"

namespace tavlio {
namespace {

// The whole exchange is left to authorizeThenGoodbye, whose result becomes the exit status; this
// command adds only the text to print and takes no arguments of its own.
int runGoodbye(const CliOptions& options) {
  return authorizeThenGoodbye(options, "goodbye sent");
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
