// Rooms through the service's endpoints: the host's socket, the phones it publishes, what is
// forwarded between them and to whom, relay sessions, and who is refused.
#include "rendezvous/rendezvous_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "service_fixture.h"

namespace tavlio::rendezvous {
namespace {

using nlohmann::json;

// Drives one RendezvousService through its request and upgrade entry points with signed requests,
// and reads the results from statuses and from what each socket's peer recorded. A room's name
// comes from its host's public key, so a new host key means a new room. The usual order is
// hostSocket, publish, then phoneSocket, because a phone is refused while the host is offline or
// while it is neither listed nor covered by a pairing window. The service answers through
// callbacks, so the helpers run the queue before they return.
class RoomRoutingTest : public ::testing::Test, public ServiceFixture {
 protected:
  RoomRoutingTest() : service(*queue, clock, bus, log, config()) {}

  // With room for two phones, a third is enough to reach the limit.
  static ServiceConfig config() {
    ServiceConfig c;
    c.limits.phonesPerRoom = 2;
    return c;
  }

  // The callback writes to a local, so the answer has to arrive during run(). If none does, the
  // expectation fails and a refusal with status 0 is returned, which spares callers from reading
  // an empty optional.
  Upgrade upgrade(const WebRequest& r) {
    std::optional<Upgrade> out;
    service.upgrade(r, [&](Upgrade u) { out = std::move(u); });
    run();
    EXPECT_TRUE(out.has_value());
    return out ? std::move(*out) : Upgrade::refuse(WebResponse::error(0, "no answer"));
  }
  WebResponse request(const WebRequest& r) {
    std::optional<WebResponse> out;
    service.request(r, [&](WebResponse w) { out = std::move(w); });
    run();
    EXPECT_TRUE(out.has_value());
    return out.value_or(WebResponse::error(0, "no answer"));
  }
  // Each call is one second earlier than the last, so two otherwise equal requests carry different
  // timestamps and no timestamp lies in the future.
  int64_t now() { return int64_t(clock.unixNow()) - tick_++; }  // every query its own

  // The run() after opening lets the service finish taking the socket in, so the host counts as
  // online once this returns.
  OpenSocket hostSocket(const SigningKey& host) {
    std::string room = roomIdentifier(host.publicKey());
    auto u = upgrade(hostRequest(host, "/v1/room/" + room + "/mac", now()));
    EXPECT_FALSE(u.refusal) << (u.refusal ? u.refusal->body : "");
    auto s = OpenSocket::open(u.handler);
    run();
    return s;
  }
  // Returns the status without checking it, 204 being success. The list replaces the one published
  // before; it is not added to it.
  int publish(const SigningKey& host,
              const std::vector<const SigningKey*>& phones,
              int64_t pairingUntil = 0) {
    std::string room = roomIdentifier(host.publicKey());
    json body = {{"phones", json::array()}};
    for (auto* p : phones)
      body["phones"].push_back(base64UrlEncode(p->publicKey()));
    // 0 stands for no pairing window, and the key is then left out of the body.
    if (pairingUntil)
      body["pairingUntil"] = pairingUntil;
    WebRequest r;
    r.method = "POST";
    r.path = "/v1/room/" + room + "/phones";
    r.body = body.dump();
    // Taken once and used twice, because now() changes on every call and the signed message and
    // the query must carry the same time. The body has to be complete by now, since the signature
    // covers it.
    int64_t ts = now();
    r.query = signedQuery(host, phonesMessage(room, ts, toBytes(r.body)), ts);
    return request(r).status;
  }
  Upgrade phoneUpgrade(const SigningKey& phone, const SigningKey& host) {
    std::string room = roomIdentifier(host.publicKey());
    return upgrade(phoneRequest(phone, room, "/v1/room/" + room + "/phone", now()));
  }
  OpenSocket phoneSocket(const SigningKey& phone, const SigningKey& host) {
    auto u = phoneUpgrade(phone, host);
    EXPECT_FALSE(u.refusal) << (u.refusal ? u.refusal->body : "");
    auto s = OpenSocket::open(u.handler);
    run();
    return s;
  }
  // Relies on the first text to a phone being "joined", which carries the peer name the service
  // gave it; at() throws if nothing has arrived.
  static std::string peerOf(const OpenSocket& phone) {
    return json::parse(phone.peer->texts.at(0)).at("peer").get<std::string>();
  }

  RendezvousService service;
  SigningKey host = SigningKey::generate();
  SigningKey phone = SigningKey::generate();
  int tick_ = 0;
};

TEST_F(RoomRoutingTest, OffersGoToTheRoomsHostAnswersOnlyToTheirPhone) {
  auto mac = hostSocket(host);
  ASSERT_EQ(publish(host, {&phone}), 204);
  auto p = phoneSocket(phone, host);
  ASSERT_EQ(p.peer->texts.size(), 1u);
  EXPECT_EQ(json::parse(p.peer->texts[0])["type"], "joined");
  std::string peer = peerOf(p);

  // Another room with its own host and phone.
  SigningKey otherHost = SigningKey::generate(), otherPhone = SigningKey::generate();
  auto otherMac = hostSocket(otherHost);
  ASSERT_EQ(publish(otherHost, {&otherPhone}), 204);
  auto q = phoneSocket(otherPhone, otherHost);

  // The phone's "peer" and any extra key are replaced by the service's own.
  p.handler->text(R"({"type":"offer","sdp":"v=0 offer","peer":"forged","extra":1})");
  p.handler->text(R"({"type":"candidate","candidate":"a=candidate:1","sdpMLineIndex":0})");
  p.handler->text(R"({"type":"answer","sdp":"phones do not answer"})");
  p.handler->text("not json");
  run();
  // Four messages went in and two come out: an answer is not accepted from a phone, and text that
  // is not JSON is dropped.
  ASSERT_EQ(mac.peer->texts.size(), 2u);
  // Comparing whole objects also proves that the extra key is gone, which a check of single fields
  // would miss.
  EXPECT_EQ(json::parse(mac.peer->texts[0]),
            (json{{"type", "offer"}, {"peer", peer}, {"sdp", "v=0 offer"}}));
  EXPECT_EQ(json::parse(mac.peer->texts[1]), (json{{"type", "candidate"},
                                                   {"peer", peer},
                                                   {"candidate", "a=candidate:1"},
                                                   {"sdpMLineIndex", 0}}));
  EXPECT_TRUE(otherMac.peer->texts.empty());

  // The host names the phone it means by the peer that came with the offer, and the service uses
  // it to pick the socket.
  mac.handler->text(json{{"type", "answer"}, {"peer", peer}, {"sdp", "v=0 answer"}}.dump());
  // The other room's host naming this phone's peer reaches nobody.
  otherMac.handler->text(json{{"type", "answer"}, {"peer", peer}, {"sdp", "intruder"}}.dump());
  mac.handler->text("ping");
  run();
  ASSERT_EQ(p.peer->texts.size(), 2u);
  EXPECT_EQ(json::parse(p.peer->texts[1])["sdp"], "v=0 answer");
  EXPECT_EQ(q.peer->texts.size(), 1u);  // only its "joined"
  EXPECT_EQ(mac.peer->texts.back(), "pong");
}

TEST_F(RoomRoutingTest, ARelayRequestTellsBothAndOnlyThatPhoneMayJoinIt) {
  auto mac = hostSocket(host);
  SigningKey second = SigningKey::generate();
  ASSERT_EQ(publish(host, {&phone, &second}), 204);
  auto p = phoneSocket(phone, host);
  p.handler->text(R"({"type":"relay"})");
  run();
  // The host had received nothing before, so its message is at index 0; the phone's follows
  // "joined" and is at index 1.
  auto toHost = json::parse(mac.peer->texts.at(0));
  auto toPhone = json::parse(p.peer->texts.at(1));
  EXPECT_EQ(toHost["type"], "relay");
  EXPECT_EQ(toHost["peer"], peerOf(p));
  // The service makes up the session name and tells both sides. The host also gets the peer, so it
  // knows which phone is asking.
  std::string session = toHost["session"];
  EXPECT_EQ(toPhone, (json{{"type", "relay"}, {"session", session}}));
  EXPECT_TRUE(RendezvousService::isSession(session));

  std::string room = roomIdentifier(host.publicKey());
  std::string phonePath = "/v1/relay/" + room + "/phone/" + session;
  // Another paired phone cannot take this phone's side.
  auto stolen = upgrade(phoneRequest(second, room, phonePath, now()));
  ASSERT_TRUE(stolen.refusal);
  // The same status as for a session that does not exist, so the reply does not tell the other
  // phone that there is one.
  EXPECT_EQ(stolen.refusal->status, 404);
  auto phoneEnd = upgrade(phoneRequest(phone, room, phonePath, now()));
  ASSERT_FALSE(phoneEnd.refusal);
  // 4 << 20 is 4194304 bytes, or 4 MiB.
  EXPECT_EQ(phoneEnd.maxMessage, 4u << 20);
  // Each side is taken once.
  auto again = upgrade(phoneRequest(phone, room, phonePath, now()));
  ASSERT_TRUE(again.refusal);
  EXPECT_EQ(again.refusal->status, 409);
  auto macEnd = upgrade(hostRequest(host, "/v1/relay/" + room + "/mac/" + session, now()));
  EXPECT_FALSE(macEnd.refusal);
  // A session never opened, or another room's, does not exist.
  auto unknown = upgrade(hostRequest(host, "/v1/relay/" + room + "/mac/abcdefgh12", now()));
  ASSERT_TRUE(unknown.refusal);
  EXPECT_EQ(unknown.refusal->status, 404);
}

TEST_F(RoomRoutingTest, PhonesAreRefusedUnlessPublishedAndTheHostOnline) {
  struct Case {
    const char* name;
    bool hostOnline;
    bool published;
    int64_t pairingWindow;  // seconds ahead; 0: none
    int status;             // 0: accepted
  };
  // A phone gets in when the host is online and it is either listed or the pairing window is open.
  // Being unlisted gives 403, an offline host 404.
  const Case cases[] = {
      {"paired and online", true, true, 0, 0},
      {"not published", true, false, 0, 403},
      {"not published, pairing window open", true, false, 60, 0},
      {"published, host offline", false, true, 0, 404},
  };
  for (const auto& c : cases) {
    // New keys give each row its own room, so no list or socket carries over from the row before.
    SigningKey h = SigningKey::generate(), p = SigningKey::generate(),
               other = SigningKey::generate();
    // Declared outside the if so that the host's socket lives until the phone has tried to join.
    std::optional<OpenSocket> mac;
    if (c.hostOnline)
      mac = hostSocket(h);
    // Publishing succeeds with the host offline too, as the last row needs. An unpublished row
    // lists some other phone, so the refusal is not due to an empty list.
    ASSERT_EQ(publish(h, {c.published ? &p : &other},
                      c.pairingWindow ? int64_t(clock.unixNow()) + c.pairingWindow : 0),
              204)
        << c.name;
    auto u = phoneUpgrade(p, h);
    EXPECT_EQ(u.refusal ? u.refusal->status : 0, c.status) << c.name;
  }
  // Only the room's own key may publish for it.
  SigningKey stranger = SigningKey::generate();
  std::string room = roomIdentifier(host.publicKey());
  WebRequest r;
  r.method = "POST";
  r.path = "/v1/room/" + room + "/phones";
  r.body = R"({"phones":[]})";
  r.query = signedQuery(stranger, phonesMessage(room, now(), toBytes(r.body)), now());
  EXPECT_EQ(request(r).status, 403);
  // The signature covers the body.
  WebRequest changed;
  changed.method = "POST";
  changed.path = r.path;
  int64_t ts = now();
  changed.query = signedQuery(host, phonesMessage(room, ts, toBytes(R"({"phones":[]})")), ts);
  // The signature was made for an empty list and the body now names a key, so the answer is 401,
  // while a key that does not own the room gets 403.
  changed.body = json{{"phones", {base64UrlEncode(stranger.publicKey())}}}.dump();
  EXPECT_EQ(request(changed).status, 401);
  // Refusals are logged without the query: no signature reaches the log.
  std::string log = logText();
  // Shows that refusals were logged at all; without it the two searches below would also pass on
  // an empty log.
  EXPECT_NE(log.find("\"refused\""), std::string::npos);
  EXPECT_EQ(log.find(*changed.item("sig")), std::string::npos);
  EXPECT_EQ(log.find(*r.item("sig")), std::string::npos);
}

TEST_F(RoomRoutingTest, APhoneDroppedFromTheListIsCutOffAndTheRoomHoldsItsLimit) {
  auto mac = hostSocket(host);
  SigningKey second = SigningKey::generate(), third = SigningKey::generate();
  // All three may be listed although the limit is two: it counts connected phones, not published
  // ones.
  ASSERT_EQ(publish(host, {&phone, &second, &third}), 204);
  auto a = phoneSocket(phone, host);
  auto b = phoneSocket(second, host);
  auto full = phoneUpgrade(third, host);
  ASSERT_TRUE(full.refusal);
  EXPECT_EQ(full.refusal->status, 429);
  // Leaving the first phone out closes its socket and frees its place, so the third phone, refused
  // with 429 before, is now let in.
  ASSERT_EQ(publish(host, {&second, &third}), 204);
  EXPECT_TRUE(a.peer->closed);
  EXPECT_FALSE(b.peer->closed);
  EXPECT_FALSE(phoneUpgrade(third, host).refusal);
}

TEST_F(RoomRoutingTest, ANewHostSocketReplacesTheOldAndTheRoomStaysOnline) {
  auto first = hostSocket(host);
  auto second = hostSocket(host);
  EXPECT_TRUE(first.peer->closed);
  EXPECT_FALSE(second.peer->closed);
  ASSERT_EQ(publish(host, {&phone}), 204);
  auto p = phoneSocket(phone, host);  // still online: the old socket's end did not clear it
  p.handler->text(R"({"type":"offer","sdp":"x"})");
  run();
  EXPECT_EQ(second.peer->texts.size(), 1u);
  second.peer->close();
  run();
  // The list outlives the host's socket and is checked first: an unknown phone gets 403 even with
  // the host offline, while a listed one gets 404.
  EXPECT_EQ(phoneUpgrade(SigningKey::generate(), host).refusal->status, 403);
  EXPECT_EQ(phoneUpgrade(phone, host).refusal->status, 404);
}

TEST_F(RoomRoutingTest, IceAnswersTheHostAndItsPhonesWhileOnline) {
  std::string room = roomIdentifier(host.publicKey());
  // Takes the request by value and adds the room to its query, which this endpoint needs because
  // its path does not name one.
  auto ice = [&](WebRequest r) {
    r.query.insert(r.query.begin(), {"room", room});
    r.path = "/v1/ice";
    return request(r);
  };
  // With no socket open the room counts as offline, even for a request from the host itself.
  EXPECT_EQ(ice(hostRequest(host, "/v1/ice", now())).status, 404);
  auto mac = hostSocket(host);
  EXPECT_EQ(ice(hostRequest(host, "/v1/ice", now())).status, 200);
  ASSERT_EQ(publish(host, {&phone}), 204);
  EXPECT_EQ(ice(phoneRequest(phone, room, "/v1/ice", now())).status, 200);
  EXPECT_EQ(ice(phoneRequest(SigningKey::generate(), room, "/v1/ice", now())).status, 403);
  // Sent without the helper, so no room is named and the answer is 400, not 404.
  WebRequest noRoom = hostRequest(host, "/v1/ice", now());
  EXPECT_EQ(request(noRoom).status, 400);
  WebRequest health;
  health.method = "GET";
  health.path = "/healthz";
  auto h = json::parse(request(health).body);
  // Counts the one host socket, which is still open because mac is in scope.
  EXPECT_EQ(h["hosts"], 1);
  EXPECT_EQ(h["bus"], "local");
}

}  // namespace
}  // namespace tavlio::rendezvous
