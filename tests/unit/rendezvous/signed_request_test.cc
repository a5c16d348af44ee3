// The signed query of every endpoint: the time window, the signature over the expected message,
// malformed items and replays.
#include "rendezvous/signed_request.h"

#include <gtest/gtest.h>

#include "service_fixture.h"

namespace tavlio::rendezvous {
namespace {

// answered tells a callback that never ran from an accepted request, since failure is empty in
// both cases.
struct Outcome {
  bool answered = false;
  std::optional<AuthFailure> failure;
};

class SignedRequestTest : public ::testing::Test, public ServiceFixture {
 protected:
  // Puts one request through the shared verifier; the first callback turns the request's ts into
  // the message the signature must cover for room. The answer may arrive through the bus's queue,
  // so run() drains it before out is read. The callback holds out by reference and has to run
  // before this returns.
  Outcome verify(const WebRequest& request, const std::string& room) {
    Outcome out;
    verifier.verify(
        request, [&](int64_t ts) { return hostMessage(room, ts); },
        [&](std::optional<AuthFailure> f, SignedBy) {
          out.answered = true;
          out.failure = f;
        });
    run();
    return out;
  }

  // room is derived from host, so the key has to be declared first.
  SigningKey host = SigningKey::generate();
  std::string room = roomIdentifier(host.publicKey());
  SignedRequestVerifier verifier{clock, bus};
};

// The limit is inclusive on both sides: 300 s passes, 301 s does not. The accepted rows differ in
// ts, so none is a replay of an earlier one although they share a verifier.
TEST_F(SignedRequestTest, TimeWindowAndSignature) {
  const int64_t now = int64_t(kNow);
  struct Case {
    const char* name;
    int64_t ts;
    std::string signedRoom;
    std::optional<AuthFailure> expected;
  };
  const Case cases[] = {
      {"now", now, room, std::nullopt},
      {"300 s old", now - 300, room, std::nullopt},
      {"300 s ahead", now + 300, room, std::nullopt},
      {"301 s old", now - 301, room, AuthFailure::expired},
      {"301 s ahead", now + 301, room, AuthFailure::fromTheFuture},
      {"a day old", now - 86400, room, AuthFailure::expired},
      {"signed for another room", now - 1, std::string(64, 'a'), AuthFailure::badSignature},
  };
  for (const auto& c : cases) {
    WebRequest r = hostRequest(host, "/v1/ice", c.ts);
    // Signs for signedRoom while verify expects room. In the last row these differ, so a real
    // signature by the right key is refused because it covers another message.
    r.query = signedQuery(host, hostMessage(c.signedRoom, c.ts), c.ts);
    Outcome out = verify(r, room);
    ASSERT_TRUE(out.answered) << c.name;
    EXPECT_EQ(out.failure, c.expected) << c.name;
  }
}

TEST_F(SignedRequestTest, TamperedItemsAreRefused) {
  const int64_t ts = int64_t(kNow);
  auto base = [&] { return hostRequest(host, "/v1/ice", ts); };
  auto set = [](WebRequest& r, const std::string& name, const std::string& value) {
    for (auto& [k, v] : r.query)
      if (k == name)
        v = value;
  };
  SigningKey other = SigningKey::generate();
  struct Case {
    const char* name;
    std::function<void(WebRequest&)> change;
    AuthFailure expected;
  };
  // Values that keep their form reach the signature check; the others are malformed. A ts one
  // second off is still inside the window, but the signed message contains ts. The 86 plus signs
  // have a signature's length, so their alphabet is what is wrong, and pop_back removes sig
  // because it is the last item.
  const Case cases[] = {
      {"one bit of the signature",
       [&](WebRequest& r) {
         auto sig = *base64UrlDecode(*r.item("sig"));
         sig[10] ^= 1;
         set(r, "sig", base64UrlEncode(sig));
       },
       AuthFailure::badSignature},
      {"another key", [&](WebRequest& r) { set(r, "pk", base64UrlEncode(other.publicKey())); },
       AuthFailure::badSignature},
      {"ts moved by a second", [&](WebRequest& r) { set(r, "ts", std::to_string(ts - 1)); },
       AuthFailure::badSignature},
      {"ts not decimal", [&](WebRequest& r) { set(r, "ts", "17e8"); }, AuthFailure::malformed},
      {"ts negative", [&](WebRequest& r) { set(r, "ts", "-5"); }, AuthFailure::malformed},
      {"pk padded", [&](WebRequest& r) { set(r, "pk", *r.item("pk") + "="); },
       AuthFailure::malformed},
      {"sig standard base64", [&](WebRequest& r) { set(r, "sig", std::string(86, '+')); },
       AuthFailure::malformed},
      {"no sig", [&](WebRequest& r) { r.query.pop_back(); }, AuthFailure::malformed},
  };
  for (const auto& c : cases) {
    WebRequest r = base();
    c.change(r);
    Outcome out = verify(r, room);
    ASSERT_TRUE(out.answered) << c.name;
    EXPECT_EQ(out.failure, c.expected) << c.name;
  }
}

TEST_F(SignedRequestTest, AQueryIsTakenOncePerPathWithinTheWindow) {
  const int64_t ts = int64_t(kNow);
  WebRequest first = hostRequest(host, "/v1/room/" + room + "/mac", ts);
  EXPECT_EQ(verify(first, room).failure, std::nullopt);
  EXPECT_EQ(verify(first, room).failure, AuthFailure::replayed);
  // The same items at another endpoint are that endpoint's own first use.
  WebRequest elsewhere = first;
  // The signed message holds the room and ts but not the path, so the copied signature still fits
  // here.
  elsewhere.path = "/v1/ice";
  EXPECT_EQ(verify(elsewhere, room).failure, std::nullopt);
  // A bad signature is not remembered: it cannot use up the real query's one use.
  WebRequest next = hostRequest(host, "/v1/ice", ts - 7);
  WebRequest forged = next;
  // Item 2 is sig. 64 bytes encode to the right length, so the refusal comes from the signature
  // check and not from the form.
  forged.query[2].second = base64UrlEncode(Bytes(64, 7));
  EXPECT_EQ(verify(forged, room).failure, AuthFailure::badSignature);
  EXPECT_EQ(verify(next, room).failure, std::nullopt);
  // Still refused at the end of the window (the claim lasts twice the window).
  sched.advance(599);
  // The two times move separately: 599 s pass for the claim, less than its 600, while by the wall
  // clock the query is 250 s old, inside the 300 s window. So the answer is replayed and not
  // expired.
  clock.advance(250);
  EXPECT_EQ(verify(first, room).failure, AuthFailure::replayed);
}

// The store has room for two claims. The three queries differ in ts, so the third is no replay: it
// is refused for lack of room, because dropping an older claim would let that query be used again.
TEST_F(SignedRequestTest, AFullStoreRefusesRatherThanForgets) {
  LocalBus tiny(*queue, 2);
  SignedRequestVerifier v(clock, tiny);
  int refused = 0, accepted = 0;
  for (int i = 0; i < 3; ++i) {
    WebRequest r = hostRequest(host, "/v1/ice", int64_t(kNow) - i);
    v.verify(
        r, [&](int64_t ts) { return hostMessage(room, ts); },
        [&](std::optional<AuthFailure> f, SignedBy) { (f ? refused : accepted)++; });
  }
  run();
  EXPECT_EQ(accepted, 2);
  EXPECT_EQ(refused, 1);
}

TEST(RendezvousSigningTest, RoomAndQueryItemsHaveTheirFixedForms) {
  // A fixed key: the room is SHA-256 of the label and the public key, in lowercase hex.
  auto key = *SigningKey::fromRaw(Bytes(32, 1));
  Bytes input = toBytes("kestrow-room-v1");
  append(input, key.publicKey());
  EXPECT_EQ(roomIdentifier(key.publicKey()), lowerHex(sha256(input)));
  EXPECT_EQ(roomIdentifier(key.publicKey()).size(), 64u);
  auto items = signedQuery(key, hostMessage("r", 5), 5);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].first, "pk");
  // Unpadded base64 takes 43 characters for 32 bytes (256 / 6, rounded up) and 86 for a 64-byte
  // signature.
  EXPECT_EQ(items[0].second.size(), 43u);
  EXPECT_EQ(items[1], (std::pair<std::string, std::string>{"ts", "5"}));
  EXPECT_EQ(items[2].second.size(), 86u);
  EXPECT_EQ(items[2].second.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(hostMessage("abc", 1700000000), "kestrow-mac:abc:1700000000");
  // Two phone queries in one second differ (their nonces), so neither is the other's replay.
  auto a = phoneQuery(key, "r", "/p", 5);
  auto b = phoneQuery(key, "r", "/p", 5);
  EXPECT_NE(a[2].second, b[2].second);
  EXPECT_NE(a[3].second, b[3].second);
}

}  // namespace
}  // namespace tavlio::rendezvous
