// helper_call SOCKET version|on|off|still: one call to tavlio-helper through the host's client,
// printing what came back ("unreachable" when the helper could not be reached or refused us).
#include <cstdio>
#include <string>

#include "platform/linux/helper/socket_lid_helper.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: helper_call SOCKET version|on|off|still\n");
    return 2;
  }
  tavlio::SocketLidHelper helper(argv[1], 5.0);
  const std::string call = argv[2];
  if (call == "version") {
    std::optional<int> v = helper.version();
    v ? std::printf("version %d\n", *v) : std::printf("unreachable\n");
  } else if (call == "on" || call == "off") {
    std::optional<bool> ok = helper.setLidClosedMode(call == "on");
    ok ? std::printf("success %s\n", *ok ? "true" : "false") : std::printf("unreachable\n");
  } else if (call == "still") {
    std::printf(helper.stillWanted() ? "sent\n" : "unreachable\n");
  } else {
    return 2;
  }
  return 0;
}
