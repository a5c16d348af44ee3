// tavlio-phone pair HOST PORT
#include "phone/phone_command.h"

namespace tavlio {
namespace {

// The handshake in PhoneClient does the pairing and pins the key, so all that is left is to reach
// authorization and say goodbye. The null argument is there because pair has no work of its own in
// between.
int runPair(const CliOptions& options) {
  return authorizeThenGoodbye(options, nullptr);
}

PhoneCommand::Registration registration({
    "pair",
    "pair HOST PORT",
    "pair this phone with a host, showing the code to compare",
    "Connects, and when the host does not know this phone yet prints \"code 123 456\": the same\n"
    "code the host shows its user. Waits (up to --timeout seconds, 80 by default) for the user\n"
    "to approve, then prints \"authorized (resumed: false)\", says goodbye and exits 0. A refusal\n"
    "prints \"refused: REASON\" (denied, timedOut, busyPairing, ...) and exits 1. A phone the "
    "host\n"
    "already knows is authorized without a code. The host's key is pinned on success.\n",
    runPair,
});

}  // namespace
}  // namespace tavlio
