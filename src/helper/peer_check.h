// Who may talk to the helper: the kernel's credentials of the connecting process (SO_PEERCRED)
// must show a user in the allowed group, and the program that process runs (/proc/PID/exe) must
// be the installed tavlio binary (the same file: device and inode).
#pragma once

#include <string>

namespace tavlio {

struct PeerPolicy {
  std::string group;   // users allowed to connect: members of this group
  std::string client;  // the installed host program
};

struct PeerVerdict {
  bool accepted = false;
  std::string reason;  // for the log: who was refused and why
};

PeerVerdict checkPeer(int connectedFd, const PeerPolicy& policy);

}  // namespace tavlio
