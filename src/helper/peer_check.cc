/*
 * Decides whether a connected process may be served. checkPeer() takes its pid and uid from the
 * kernel, tests the uid against the group database and then compares the running program's file
 * with the allowed one; the first failed step gives the refusal, and a lookup that fails counts as
 * a no.
 */
#include "helper/peer_check.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace tavlio {

namespace {

// Whether the user `uid` is in the group named `group`: as its primary group or as a member.
bool uidInGroup(uid_t uid, const std::string& group) {
  std::vector<char> buf(16384);
  struct group gr {
  }, *grp = nullptr;
  if (getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &grp) != 0 || !grp)
    return false;
  const gid_t gid = grp->gr_gid;
  std::vector<std::string> members;
  for (char** m = grp->gr_mem; m && *m; ++m)
    members.emplace_back(*m);
  std::vector<char> pbuf(16384);
  struct passwd pw {
  }, *pwp = nullptr;
  if (getpwuid_r(uid, &pw, pbuf.data(), pbuf.size(), &pwp) != 0 || !pwp)
    return false;
  // Tested apart because gr_mem usually leaves out users who have the group as their primary one.
  if (pwp->pw_gid == gid)
    return true;
  for (const std::string& m : members) {
    if (m == pwp->pw_name)
      return true;
  }
  return false;
}

}  // namespace

PeerVerdict checkPeer(int fd, const PeerPolicy& policy) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
    return {false, "the caller's credentials cannot be read"};
  const std::string who = "pid " + std::to_string(cred.pid) + " uid " + std::to_string(cred.uid);
  if (!uidInGroup(cred.uid, policy.group))
    return {false, who + ": not in group " + policy.group};
  struct stat exe {
  }, client{};
  const std::string exePath = "/proc/" + std::to_string(cred.pid) + "/exe";
  if (::stat(exePath.c_str(), &exe) != 0)
    return {false, who + ": its program cannot be read"};
  if (::stat(policy.client.c_str(), &client) != 0)
    return {false, who + ": " + policy.client + " is missing"};
  // Replacing the client on disk with a new file changes the inode, so a process still running the
  // old one is refused until it restarts.
  if (exe.st_dev != client.st_dev || exe.st_ino != client.st_ino)
    return {false, who + ": not " + policy.client};
  return {true, who};
}

}  // namespace tavlio
