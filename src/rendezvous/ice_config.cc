/*
 * Builds the ICE server list as JSON, leaving out STUN or TURN when its settings are empty, so
 * with neither the list is [].
 */
#include "rendezvous/ice_config.h"

#include <nlohmann/json.hpp>

#include "rendezvous/turn_credentials.h"

namespace tavlio::rendezvous {

std::string iceConfigBody(const IceSettings& settings, const std::string& id, int64_t now) {
  nlohmann::json servers = nlohmann::json::array();
  if (!settings.stun.empty())
    servers.push_back({{"urls", settings.stun}});
  if (!settings.turn.empty() && !settings.turnSecret.empty()) {
    // With now 1000 and turnTtl 600, the credential gets expiry 1600.
    auto credential = turnCredential(settings.turnSecret, id, now + settings.turnTtl);
    servers.push_back({{"urls", settings.turn},
                       {"username", credential.username},
                       {"credential", credential.password}});
  }
  return nlohmann::json{{"iceServers", servers}}.dump();
}

}  // namespace tavlio::rendezvous
