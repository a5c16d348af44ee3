// TURN credentials in the TURN REST form and the ICE configuration body built from them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rendezvous/ice_config.h"
#include "rendezvous/turn_credentials.h"

namespace tavlio::rendezvous {
namespace {

TEST(TurnCredentialsTest, UsernameIsExpiryAndIdPasswordIsHmacSha1OfIt) {
  // Worked out apart from this code: base64(HMAC-SHA1("north-wind", username)).
  auto c = turnCredential("north-wind", "mac-0123456789abcdef", 1700003600);
  EXPECT_EQ(c.username, "1700003600:mac-0123456789abcdef");
  EXPECT_EQ(c.password, "5TnkAnkrVofu5Va62dXP4w0E6Og=");
  // Another secret or another expiry gives another password.
  EXPECT_NE(turnCredential("north-winds", "mac-0123456789abcdef", 1700003600).password, c.password);
  EXPECT_NE(turnCredential("north-wind", "mac-0123456789abcdef", 1700003601).password, c.password);
}

TEST(IceConfigTest, StunFirstThenTurnWithACredentialThatExpiresAfterItsTime) {
  IceSettings s;
  s.stun = {"stun:127.0.0.1:3478"};
  s.turn = {"turn:127.0.0.1:3478?transport=udp", "turns:127.0.0.1:5349"};
  s.turnSecret = "north-wind";
  s.turnTtl = 3600;
  auto body = nlohmann::json::parse(iceConfigBody(s, "mac-0123456789abcdef", 1700000000));
  auto servers = body.at("iceServers");
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0], (nlohmann::json{{"urls", {"stun:127.0.0.1:3478"}}}));
  EXPECT_EQ(servers[1]["urls"], nlohmann::json(s.turn));
  EXPECT_EQ(servers[1]["username"], "1700003600:mac-0123456789abcdef");
  EXPECT_EQ(servers[1]["credential"], "5TnkAnkrVofu5Va62dXP4w0E6Og=");

  // Without a secret there is no TURN server to offer (nothing it would accept).
  s.turnSecret.clear();
  servers = nlohmann::json::parse(iceConfigBody(s, "x", 1))["iceServers"];
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_FALSE(servers[0].contains("username"));
  // Nothing configured: an empty list, still a valid body.
  EXPECT_EQ(iceConfigBody(IceSettings{}, "x", 1), R"({"iceServers":[]})");
}

}  // namespace
}  // namespace tavlio::rendezvous
