// Time-limited TURN credentials from a secret shared with the TURN server (the TURN REST
// scheme): the username is "EXPIRY:ID" (EXPIRY in seconds since 1970) and the password the
// standard base64 of HMAC-SHA1(secret, username). The TURN server recomputes the password and
// refuses a username whose time has passed.
#pragma once

#include <cstdint>
#include <string>

namespace tavlio::rendezvous {

struct TurnCredential {
  std::string username;
  std::string password;
};

TurnCredential turnCredential(const std::string& secret, const std::string& id, int64_t expiry);

}  // namespace tavlio::rendezvous
