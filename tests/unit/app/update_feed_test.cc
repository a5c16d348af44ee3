// The update feed: a newer version signed with the built-in key is offered; this version or an
// older one is not; a feed signed with another key or altered after signing, and malformed feeds
// (not JSON, fields missing or of the wrong type, not base64, a version that is no number, a
// page that is not https) are refused with a reason.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/model/update_feed.h"
#include "base/base64.h"
#include "protocol/secure_channel.h"

namespace tavlio {
namespace {

std::string signedFeed(const SigningKey& key, const std::string& payload) {
  Bytes bytes = toBytes(payload);
  return nlohmann::json{{"payload", base64Encode(bytes)},
                        {"signature", base64Encode(key.sign(bytes))}}
      .dump();
}

std::string payload(const std::string& version, const std::string& url) {
  return nlohmann::json{{"version", version}, {"url", url}}.dump();
}

class UpdateFeedTest : public testing::Test {
 protected:
  SigningKey key = SigningKey::generate();
  SigningKey otherKey = SigningKey::generate();
  const std::string page = "https://tavlio.example/download";
};

TEST_F(UpdateFeedTest, ANewerSignedVersionIsOffered) {
  auto r = readUpdateFeed(signedFeed(key, payload("1.10.0", page)), key.publicKey(), "1.9.3");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, (UpdateOffer{"1.10.0", page}));
}

TEST_F(UpdateFeedTest, ThisVersionOrAnOlderOneIsNoOffer) {
  for (const char* version : {"0.1.0", "0.1", "0.0.9", "0.1.0-rc1"}) {
    auto r = readUpdateFeed(signedFeed(key, payload(version, page)), key.publicKey(), "0.1.0");
    ASSERT_TRUE(r.ok()) << version << ": " << r.error();
    EXPECT_FALSE(r->has_value()) << version;
  }
}

TEST_F(UpdateFeedTest, AFeedNotSignedWithTheBuiltInKeyIsRefused) {
  std::string good = payload("9.0", page);
  // Signed by someone else.
  auto r = readUpdateFeed(signedFeed(otherKey, good), key.publicKey(), "0.1.0");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("signature"), std::string::npos) << r.error();
  // The right signature, but the payload changed afterwards (another download page).
  Bytes original = toBytes(good);
  Bytes changed = toBytes(payload("9.0", "https://elsewhere.example/x"));
  std::string swapped = nlohmann::json{{"payload", base64Encode(changed)},
                                       {"signature", base64Encode(key.sign(original))}}
                            .dump();
  EXPECT_FALSE(readUpdateFeed(swapped, key.publicKey(), "0.1.0").ok());
  // A signature cut short, or none at all.
  Bytes signature = key.sign(original);
  signature.pop_back();
  std::string cut =
      nlohmann::json{{"payload", base64Encode(original)}, {"signature", base64Encode(signature)}}
          .dump();
  EXPECT_FALSE(readUpdateFeed(cut, key.publicKey(), "0.1.0").ok());
  EXPECT_FALSE(
      readUpdateFeed(R"({"payload": "e30=", "signature": ""})", key.publicKey(), "0.1.0").ok());
}

TEST_F(UpdateFeedTest, MalformedFeedsAreRefused) {
  std::string validPayload = base64Encode(toBytes(payload("9.0", page)));
  for (const std::string& feed : {
           std::string("not json"),
           std::string("[]"),
           std::string(R"({"payload": "e30="})"),
           std::string(R"({"payload": 5, "signature": "AA=="})"),
           R"({"payload": ")" + validPayload + R"(", "signature": "***"})",
           signedFeed(key, "not json either"),
           signedFeed(key, R"({"version": "9.0"})"),
           signedFeed(key, R"({"version": 9, "url": "https://a.example/"})"),
           signedFeed(key, payload("nine", page)),
           signedFeed(key, payload("9..0", page)),
           signedFeed(key, payload("9.0", "http://tavlio.example/download")),
           signedFeed(key, payload("9.0", "file:///etc/passwd")),
           signedFeed(key, payload("9.0", "https://a.example/\nx")),
           std::string(70 * 1024, ' '),
       }) {
    auto r = readUpdateFeed(feed, key.publicKey(), "0.1.0");
    EXPECT_FALSE(r.ok()) << feed.substr(0, 120);
  }
}

TEST(CompareVersionsTest, NumbersNotText) {
  struct Case {
    const char *a, *b;
    std::optional<int> order;
  };
  for (const auto& c : {Case{"1.10", "1.9", 1}, Case{"1.2", "1.2.0", 0}, Case{"2", "10", -1},
                        Case{"1.2-beta", "1.2", 0}, Case{"1.x", "1", std::nullopt},
                        Case{"", "1", std::nullopt}, Case{".1", "1", std::nullopt}}) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace tavlio
