/*
 * Pins the formats spoken with the rendezvous service: the room id taken from a key, the signed
 * query, the endpoint URL, signals as JSON, and ICE candidates and servers. The tests call free
 * functions and compare their results with literal or recomputed values, so a changed tag, field
 * order or encoding shows up here. Unfit input is expected to give no value rather than a partly
 * filled one.
 */
#include "anywhere/rendezvous.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace tavlio {
namespace {

TEST(RoomIdentifier, IsTheHexDigestOfTheTaggedKey) {
  auto key = SigningKey::generate();
  std::string room = roomIdentifier(key.publicKey());
  // A SHA-256 digest is 32 bytes, hence 64 hex digits.
  EXPECT_EQ(room.size(), 64u);
  EXPECT_EQ(room.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(room, roomIdentifier(key.publicKey()));
  // The fixed tag goes in front of the raw key bytes before hashing; changing it would move every
  // key to another room.
  Bytes tagged = toBytes("kestrow-room-v1");
  append(tagged, key.publicKey());
  EXPECT_EQ(room, hexString(sha256(tagged)));
  EXPECT_NE(room, roomIdentifier(SigningKey::generate().publicKey()));
}

TEST(SignedQuery, SignsTheRoomAndTheWholeSecond) {
  auto key = SigningKey::generate();
  std::string room = roomIdentifier(key.publicKey());
  // The fraction is cut off, not rounded: .999 still gives 1800000123.
  auto items = signedQuery(key, room, 1800000123.999);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].first, "pk");
  EXPECT_EQ((*items)[1], (std::pair<std::string, std::string>{"ts", "1800000123"}));
  EXPECT_EQ((*items)[2].first, "sig");
  const std::string& pk = (*items)[0].second;
  const std::string& sig = (*items)[2].second;
  // Base64 without padding turns the 32-byte key into 43 characters and the 64-byte signature into
  // 86.
  EXPECT_EQ(pk.size(), 43u);
  EXPECT_EQ(sig.size(), 86u);
  for (const std::string& text : {pk, sig})
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
  EXPECT_EQ(*base64UrlDecode(pk), key.publicKey());
  auto signature = base64UrlDecode(sig);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(verifySignature(key.publicKey(), toBytes("kestrow-mac:" + room + ":1800000123"),
                              *signature));
  // The same signature fails for the next second, which shows that the time is part of what is
  // signed.
  EXPECT_FALSE(verifySignature(key.publicKey(), toBytes("kestrow-mac:" + room + ":1800000124"),
                               *signature));
}

TEST(EndpointUrl, ReplacesThePathAndAlwaysUsesTls) {
  QueryItems items{{"pk", "a-b_c"}, {"ts", "12"}, {"odd", "x y&z=/"}};
  struct Case {
    const char* base;
    bool webSocket;
    std::optional<std::string> expected;
  };
  // The base gives only host and port: its path, query and fragment are dropped, http becomes
  // https, and the scheme is matched in any case. No scheme, another scheme, no host or a user
  // name refuses the whole base.
  const Case cases[] = {
      {"https://rv.test", true, "wss://rv.test/v1/x?pk=a-b_c&ts=12&odd=x%20y%26z%3D%2F"},
      {"https://rv.test:8443/some/path?q=1#f", false,
       "https://rv.test:8443/v1/x?pk=a-b_c&ts=12&odd=x%20y%26z%3D%2F"},
      {"http://rv.test/", false, "https://rv.test/v1/x?pk=a-b_c&ts=12&odd=x%20y%26z%3D%2F"},
      {"HTTPS://rv.test", true, "wss://rv.test/v1/x?pk=a-b_c&ts=12&odd=x%20y%26z%3D%2F"},
      {"rv.test", false, std::nullopt},
      {"ftp://rv.test", false, std::nullopt},
      {"https://", false, std::nullopt},
      {"https://user:pw@rv.test", false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(endpointUrl(c.base, "/v1/x", items, c.webSocket), c.expected) << c.base;
  EXPECT_EQ(endpointUrl("https://rv.test", "/v1/ice", {}, false), "https://rv.test/v1/ice");
}

TEST(EndpointUrl, ReplaceMarksAnUnconfiguredService) {
  EXPECT_FALSE(isRendezvousConfigured("https://REPLACE_ME.example"));
  EXPECT_FALSE(isRendezvousConfigured("https://rv.test/REPLACE_"));
  EXPECT_TRUE(isRendezvousConfigured("https://rv.test"));
}

TEST(SignalCodec, WritesOnlyThePresentFieldsInOrder) {
  Signal s;
  s.type = "candidate";
  s.peer = "p1";
  s.candidate = "candidate:1 1 udp 1 127.0.0.1 5000 typ host";
  s.sdpMid = "0";
  // Zero is a present value and must be written; only an unset optional is left out.
  s.sdpMLineIndex = 0;
  EXPECT_EQ(encodeSignal(s),
            "{\"type\":\"candidate\",\"peer\":\"p1\",\"candidate\":\"candidate:1 1 udp 1 "
            "127.0.0.1 5000 typ host\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0}");
  EXPECT_EQ(decodeSignal(encodeSignal(s)), s);
  Signal answer{"answer", "p1", "v=0\r\n", {}, {}, {}, {}};
  EXPECT_EQ(encodeSignal(answer), "{\"type\":\"answer\",\"peer\":\"p1\",\"sdp\":\"v=0\\r\\n\"}");
}

TEST(SignalCodec, DecodesOnlyObjectsWithAType) {
  struct Case {
    const char* text;
    std::optional<Signal> expected;
  };
  // null counts as absent and unknown fields are ignored, but a known field of the wrong type
  // refuses the whole signal. 4294967296 is 2^32, which would become 0 if cut to 32 bits.
  const Case cases[] = {
      {"{\"type\":\"relay\",\"peer\":\"p\",\"session\":\"abcdefgh\"}",
       Signal{"relay", "p", {}, {}, {}, {}, "abcdefgh"}},
      {"{\"type\":\"offer\",\"peer\":null,\"sdp\":null,\"sdpMLineIndex\":null}",
       Signal{"offer", {}, {}, {}, {}, {}, {}}},
      {"{\"type\":\"x\",\"extra\":[1,2]}", Signal{"x", {}, {}, {}, {}, {}, {}}},
      {"pong", std::nullopt},
      {"{}", std::nullopt},
      {"[]", std::nullopt},
      {"{\"type\":5}", std::nullopt},
      {"{\"type\":\"offer\",\"sdp\":7}", std::nullopt},
      {"{\"type\":\"candidate\",\"sdpMLineIndex\":\"0\"}", std::nullopt},
      {"{\"type\":\"candidate\",\"sdpMLineIndex\":1.5}", std::nullopt},
      {"{\"type\":\"candidate\",\"sdpMLineIndex\":4294967296}", std::nullopt},
      {"{\"type\":\"offer\"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decodeSignal(c.text), c.expected) << c.text;
}

TEST(SignalCodec, CandidateLinesWithOrWithoutPrefixAndAMidFromTheIndex) {
  struct Case {
    std::string line;
    std::optional<std::string> mid;
    std::optional<int32_t> index;
    IceCandidate expected;
  };
  const std::string line = "candidate:1 1 UDP 2122 127.0.0.1 40000 typ host";
  // A missing mid is the index as text, so index 2 gives "2"; with neither, both are zero. A
  // leading a= and a trailing line end are removed.
  const Case cases[] = {
      {line, "data", 1, {line, "data", 1}},
      {"a=" + line, "0", 0, {line, "0", 0}},
      {"a=" + line + "\r\n", std::nullopt, 2, {line, "2", 2}},
      {line, std::nullopt, std::nullopt, {line, "0", 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(candidateFromSignal(c.line, c.mid, c.index), c.expected) << c.line;
}

TEST(IceConfiguration, DropsPort53AndKeepsTheOrder) {
  auto servers = decodeIceServers(R"({"iceServers":[
      {"urls":"stun:a.test:53?transport=udp"},
      {"urls":["turn:b.test:3478","turn:b.test:53"],"username":"u","credential":"c"},
      {"urls":["stun:c.test:5349"],"username":null}]})");
  ASSERT_TRUE(servers) << servers.error();
  ASSERT_EQ(servers->size(), 3u);
  // Its one URL used port 53, so the server stays in the list with no URLs.
  EXPECT_EQ((*servers)[0], (IceServer{{}, {}, {}}));
  EXPECT_EQ((*servers)[1], (IceServer{{"turn:b.test:3478"}, "u", "c"}));
  EXPECT_EQ((*servers)[2], (IceServer{{"stun:c.test:5349"}, {}, {}}));
}

TEST(IceConfiguration, RefusesBodiesOfTheWrongShape) {
  for (const char* body : {R"({"iceServers":[{"urls":5}]})", R"({"iceServers":[{}]})",
                           R"({"iceServers":[{"urls":["a",1]}]})", R"({"servers":[]})",
                           R"({"iceServers":[{"urls":"a","username":3}]})", "not json", "[]"})
    EXPECT_FALSE(decodeIceServers(body).ok()) << body;
  // An empty list is a valid answer, unlike a body without iceServers.
  auto empty = decodeIceServers(R"({"iceServers":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace tavlio
