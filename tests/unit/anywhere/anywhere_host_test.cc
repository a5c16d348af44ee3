/*
 * Drives AnywhereHost through simulated sockets, web requests, peer connections and time, and
 * checks its signalling connection, its peer links and its relay streams. Most tests enable the
 * host, open its room socket and feed it JSON signals: an offer leads to an ICE request whose
 * outcome lets the link be made, while a relay signal hands over a stream at once. Posted work
 * waits for the scheduler, so the signal helpers run it until idle after each event. The fixture
 * collects the streams and online reports that the assertions look at.
 */
#include "anywhere/anywhere_host.h"

#include <gtest/gtest.h>

#include "base/sim_scheduler.h"
#include "platform/sim/anywhere/sim_web_client.h"
#include "platform/sim/anywhere/sim_webrtc.h"

namespace tavlio {
namespace {

constexpr const char* kBase = "https://rv.test:8443";
constexpr const char* kStun = "stun:stun.rv.test:3478";

class AnywhereHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AnywhereDeps deps;
    deps.queue = queue;
    deps.wallClock = wallClock;
    deps.web = web;
    deps.peers = peers;
    deps.baseUrl = kBase;
    deps.defaultStun = kStun;
    host = AnywhereHost::create(identity, std::move(deps));
    host->onStream = [this](std::unique_ptr<ByteStream> s) { streams.push_back(std::move(s)); };
    host->onOnline = [this](bool online) { onlines.push_back(online); };
  }
  // The host goes before the streams it handed out, and the scheduler then runs whatever their
  // ends have posted, while the fixture's members still exist.
  void TearDown() override {
    host.reset();
    streams.clear();
    sched.runUntilIdle();
  }
  // Ends at the "?" so that it can serve as a prefix whatever the signed query holds.
  std::string roomUrl() const { return std::string("wss://rv.test:8443/v1/room/") + host->room() + "/mac?"; }
  std::vector<std::shared_ptr<SimWebSocket>> signalingSockets() const {
    return web->socketsTo("wss://rv.test:8443/v1/room/");
  }
  // The newest socket to the room, which may already have ended; relay sockets have another path
  // and are not counted. Null before the first attempt.
  std::shared_ptr<SimWebSocket> signaling() const {
    auto all = signalingSockets();
    return all.empty() ? nullptr : all.back();
  }
  // Enabled, with the signalling socket open.
  void online() {
    host->enable();
    ASSERT_TRUE(signaling());
    signaling()->open();
    sched.runUntilIdle();
  }
  void signal(const std::string& json) {
    signaling()->receiveText(json);
    sched.runUntilIdle();
  }
  // The SDP is pasted into the JSON unescaped, so it must hold no quotes, backslashes or line
  // breaks.
  void offer(const std::string& peer, const std::string& sdp = "v=0 offer") {
    signal(R"({"type":"offer","peer":")" + peer + R"(","sdp":")" + sdp + R"("})");
  }
  // Sends a line index but no sdpMid, so the host has to supply the mid itself.
  void candidate(const std::string& peer, const std::string& line) {
    signal(R"({"type":"candidate","peer":")" + peer + R"(","candidate":")" + line +
           R"(","sdpMLineIndex":0})");
  }
  void relay(const std::string& session) {
    signal(R"({"type":"relay","peer":"p","session":")" + session + R"("})");
  }
  // Answers the latest ICE request with the given status and body.
  void answerIce(int status, const std::string& body) {
    ASSERT_FALSE(web->requests.empty());
    web->requests.back()->respond(status, body);
    sched.runUntilIdle();
  }
  // Collects what went out over the signalling and relay sockets that still exist, in the order
  // the sockets were made. The client holds them weakly, so the texts of a destroyed socket are
  // gone; texts that do not decode as a signal, such as pings, are skipped.
  std::vector<Signal> sentSignals() const {
    std::vector<Signal> out;
    for (const auto& w : web->sockets)
      if (auto s = w.lock())
        for (const auto& t : s->texts)
          if (auto sig = decodeSignal(t))
            out.push_back(*sig);
    return out;
  }
  // Fails the current signalling socket and returns how long the host waits before the next.
  double failAndMeasureWait() {
    // Counts every socket, so no other may be made during the wait. Time moves in steps of 0.5 s,
    // which binary floating point holds exactly: a 2 s delay ends after four steps and compares
    // equal to 2. If no socket comes, the loop gives up after 1000 s.
    auto before = web->sockets.size();
    signaling()->end("connection refused");
    sched.runUntilIdle();
    double start = sched.now();
    while (web->sockets.size() == before && sched.now() - start < 1000)
      sched.advance(0.5);
    return sched.now() - start;
  }

  SimScheduler sched;
  std::shared_ptr<SimQueue> queue = sched.makeQueue("kestrow.net");
  // The fraction shows that the signed time is cut, not rounded: 1800000000.75 must appear as
  // ts=1800000000.
  std::shared_ptr<FixedWallClock> wallClock = std::make_shared<FixedWallClock>(1.8e9 + 0.75);
  std::shared_ptr<SimWebClient> web = std::make_shared<SimWebClient>();
  std::shared_ptr<SimPeerConnectionFactory> peers = std::make_shared<SimPeerConnectionFactory>();
  SigningKey identity = SigningKey::generate();
  std::shared_ptr<AnywhereHost> host;
  std::vector<std::unique_ptr<ByteStream>> streams;
  std::vector<bool> onlines;
};

TEST_F(AnywhereHostTest, ConnectsToItsRoomWithASignedQueryAndPings) {
  host->enable();
  auto socket = signaling();
  ASSERT_TRUE(socket);
  // The pairs come in the order pk, ts, sig, so index 0 is the key and index 2 the signature.
  auto query = signedQuery(identity, host->room(), 1.8e9);
  ASSERT_TRUE(query);
  EXPECT_EQ(socket->url, roomUrl() + "pk=" + (*query)[0].second + "&ts=1800000000&sig=" +
                             (*query)[2].second);
  EXPECT_EQ(socket->options.openTimeout, 60);
  // An attempt alone reports nothing; the first report comes when the socket opens.
  EXPECT_TRUE(onlines.empty());
  socket->open();
  sched.runUntilIdle();
  EXPECT_EQ(onlines, (std::vector<bool>{true}));
  EXPECT_TRUE(host->snapshot().online);
  // Pings are 25 s apart, counted from the open: none at 24.9 s, one at 25.1 s, two at 50.1 s.
  sched.advance(24.9);
  EXPECT_TRUE(socket->texts.empty());
  sched.advance(0.2);
  EXPECT_EQ(socket->texts, (std::vector<std::string>{"ping"}));
  sched.advance(25);
  EXPECT_EQ(socket->texts.size(), 2u);
  // A second enable keeps the socket it has.
  host->enable();
  EXPECT_EQ(signalingSockets().size(), 1u);
}

TEST_F(AnywhereHostTest, ReconnectsWithBackoffThatAnOpenResets) {
  host->enable();
  std::vector<double> waits;
  for (int i = 0; i < 8; ++i)
    waits.push_back(failAndMeasureWait());
  EXPECT_EQ(waits, (std::vector<double>{2, 4, 8, 16, 32, 60, 60, 60}));
  // Each failed attempt reports offline, even though the host had not been online in between.
  EXPECT_EQ(onlines, std::vector<bool>(8, false));
  signaling()->open();
  sched.runUntilIdle();
  EXPECT_EQ(host->snapshot().attempt, 0);
  // The open set the attempt count back to 0, so the waits start over at 2 s instead of staying at
  // 60 s.
  EXPECT_EQ(failAndMeasureWait(), 2);
  EXPECT_EQ(failAndMeasureWait(), 4);
}

TEST_F(AnywhereHostTest, APeerCloseOrACloseAfterOpeningAlsoRetries) {
  online();
  signaling()->end();  // the service closed the socket
  sched.runUntilIdle();
  EXPECT_EQ(onlines, (std::vector<bool>{true, false}));
  auto snap = host->snapshot();
  EXPECT_FALSE(snap.online);
  ASSERT_TRUE(snap.retryIn);
  EXPECT_EQ(*snap.retryIn, 2);
  // Checks both sides of the 2 s delay: still one socket at 1.9 s, a second at 2.0 s.
  sched.advance(1.9);
  EXPECT_EQ(web->sockets.size(), 1u);
  sched.advance(0.1);
  EXPECT_EQ(web->sockets.size(), 2u);
}

TEST_F(AnywhereHostTest, NudgeReplacesTheSocketOnlyWhenTheLastAttemptIsOlderThan5Seconds) {
  online();
  sched.advance(3);
  host->nudge();
  sched.runUntilIdle();
  EXPECT_EQ(signalingSockets().size(), 1u) << "3 s after the attempt: nothing";
  // Now 6 s after the attempt, past the 5 s limit, so this nudge replaces the socket.
  sched.advance(3);
  auto old = signaling();
  host->nudge();
  sched.runUntilIdle();
  ASSERT_EQ(web->sockets.size(), 2u);
  // 1001 is the WebSocket close code for an endpoint that is going away.
  EXPECT_EQ(old->closedWith, 1001);
  EXPECT_EQ(web->lastSocket()->url.rfind(roomUrl(), 0), 0u);
  // Dropping the old socket reports offline; the new one has not opened, so no second true
  // follows.
  EXPECT_EQ(onlines, (std::vector<bool>{true, false}));
  // The nudge also starts the back-off again.
  for (int i = 0; i < 3; ++i)
    failAndMeasureWait();
  // Three failures have used the waits 2, 4 and 8 s, so without a reset the next would be 16 s.
  // The 10 s make the latest attempt old enough for the nudge to act.
  sched.advance(10);
  host->nudge();
  sched.runUntilIdle();
  EXPECT_EQ(failAndMeasureWait(), 2);
  // Switched off, a nudge does nothing.
  host->disable();
  // Puts the last attempt beyond the 5 s limit, so that being switched off is what stops the
  // nudge.
  sched.advance(10);
  auto count = web->sockets.size();
  host->nudge();
  sched.runUntilIdle();
  EXPECT_EQ(web->sockets.size(), count);
}

TEST_F(AnywhereHostTest, AnOfferIsAnsweredOnALinkWithTheFetchedIceServers) {
  online();
  offer("p1", "v=0 phone offer");
  ASSERT_EQ(web->requests.size(), 1u);
  auto query = signedQuery(identity, host->room(), 1.8e9);
  EXPECT_EQ(web->requests[0]->url, std::string(kBase) + "/v1/ice?room=" + host->room() +
                                       "&pk=" + (*query)[0].second + "&ts=1800000000&sig=" +
                                       (*query)[2].second);
  EXPECT_EQ(web->requests[0]->timeout, 8);
  EXPECT_TRUE(peers->connections.empty()) << "the link waits for its ICE servers";
  // Of the two TURN addresses the one on port 53 must be left out, while the credentials stay with
  // the other.
  answerIce(200, R"({"iceServers":[{"urls":["turn:t.test:3478","turn:t.test:53"],
                    "username":"u","credential":"c"}]})");
  auto pc = peers->last();
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->servers, (std::vector<IceServer>{{{"turn:t.test:3478"}, "u", "c"}}));
  EXPECT_EQ(pc->remoteSdp, "v=0 phone offer");
  auto sent = sentSignals();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Signal{"answer", "p1", "answer to v=0 phone offer", {}, {}, {}, {}}));
  // A candidate found locally goes to the same peer, with its mid and line index unchanged.
  pc->localCandidate({"candidate:host 1 udp 1 127.0.0.1 5000 typ host", "0", 0});
  sched.runUntilIdle();
  sent = sentSignals();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], (Signal{"candidate", "p1", {}, "candidate:host 1 udp 1 127.0.0.1 5000 typ host",
                             "0", 0, {}}));
}

TEST_F(AnywhereHostTest, WithoutAUsableIceConfigurationTheDefaultStunServerServes) {
  struct Case {
    const char* what;
    int status;  // 0: no answer
    const char* body;
  };
  // A 500 reply carries well-formed JSON, so its status alone must rule it out; the last case has
  // a good status and a body that cannot be used.
  const Case cases[] = {
      {"this computer unknown (404)", 404, ""},
      {"server error", 500, R"({"iceServers":[]})"},
      {"no answer", 0, ""},
      {"urls of the wrong type", 200, R"({"iceServers":[{"urls":5}]})"},
  };
  online();
  int n = 0;
  for (const auto& c : cases) {
    // A new peer for each case keeps the earlier links out of the way, since a second offer from
    // one peer would close its first link.
    std::string peer = "p" + std::to_string(n++);
    offer(peer);
    if (c.status == 0) {
      web->requests.back()->fail("timed out");
      sched.runUntilIdle();
    } else {
      answerIce(c.status, c.body);
    }
    auto pc = peers->last();
    ASSERT_TRUE(pc) << c.what;
    EXPECT_EQ(pc->servers, (std::vector<IceServer>{{{kStun}, {}, {}}})) << c.what;
    EXPECT_EQ(pc->remoteSdp, "v=0 offer") << c.what;
  }
  // One connection per case: a failed fetch delays the link but does not cost it.
  EXPECT_EQ(peers->connections.size(), 4u);
}

TEST_F(AnywhereHostTest, CandidatesDuringTheIceFetchAreKeptThoseBeforeTheOfferDropped) {
  online();
  candidate("p1", "candidate:stale");  // from an earlier attempt
  offer("p1");
  // The "a=" prefix of an SDP line is removed before the candidate is added.
  candidate("p1", "a=candidate:during-fetch");
  signal(R"({"type":"candidate","peer":"p1","candidate":"candidate:no-index"})");
  EXPECT_TRUE(peers->connections.empty());
  answerIce(404, "");
  candidate("p1", "candidate:after");
  auto pc = peers->last();
  ASSERT_TRUE(pc);
  std::vector<std::string> lines;
  for (const auto& a : pc->added) {
    lines.push_back(a.candidate.sdp);
    // Candidates kept during the fetch may be added once the offer has been set as the remote
    // description, in their order of arrival.
    EXPECT_TRUE(a.afterRemoteDescription) << a.candidate.sdp;
    EXPECT_EQ(a.candidate.sdpMid, "0");
    EXPECT_EQ(a.candidate.sdpMLineIndex, 0);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"candidate:during-fetch", "candidate:no-index",
                                             "candidate:after"}));
}

TEST_F(AnywhereHostTest, SignalsWithoutAPeerOrTheirFieldsAreIgnored) {
  online();
  // Each text lacks one needed field, has a type the host does not act on, or is no signal. The
  // session in the relay text without a peer is well formed, so the missing peer is what rules it
  // out.
  for (const char* text :
       {R"({"type":"offer","sdp":"v=0"})", R"({"type":"offer","peer":"p"})",
        R"({"type":"relay","session":"abcdefgh12"})", R"({"type":"relay","peer":"p"})",
        R"({"type":"candidate","peer":"p"})", R"({"type":"bye","peer":"p"})", "pong", "{}",
        "not json"})
    signal(text);
  EXPECT_TRUE(web->requests.empty());
  EXPECT_EQ(web->sockets.size(), 1u);
  EXPECT_TRUE(streams.empty());
  EXPECT_EQ(signaling()->closedWith, std::nullopt) << "bad frames never close the socket";
}

TEST_F(AnywhereHostTest, ASecondOfferFromThePeerClosesTheFirstLink) {
  online();
  offer("p1", "first");
  answerIce(404, "");
  auto first = peers->last();
  // The fetch for this offer is still unanswered when the first link is checked, so the close must
  // come with the offer, not with the new connection.
  offer("p1", "second");
  EXPECT_TRUE(first->closed) << "closed before the new link is made";
  answerIce(404, "");
  auto second = peers->last();
  ASSERT_NE(first, second);
  EXPECT_FALSE(second->closed);
  EXPECT_EQ(second->remoteSdp, "second");
  EXPECT_EQ(host->snapshot().links, 1u);
}

TEST_F(AnywhereHostTest, AnEarlierOfferWhoseIceFetchEndsLaterIsDropped) {
  online();
  offer("p1", "first");
  // Kept because answerIce() replies to the latest request, and this one has to be answered after
  // it.
  auto firstFetch = web->requests.back();
  offer("p1", "second");
  answerIce(404, "");  // the second offer's fetch
  firstFetch->respond(404, "");
  sched.runUntilIdle();
  // The late reply belongs to a replaced offer: it must neither make a connection nor disturb the
  // second link.
  ASSERT_EQ(peers->connections.size(), 1u);
  EXPECT_EQ(peers->last()->remoteSdp, "second");
  EXPECT_FALSE(peers->last()->closed);
  EXPECT_EQ(host->snapshot().links, 1u);
}

TEST_F(AnywhereHostTest, AnOfferThatCannotBeAnsweredOrAnIceFailureForgetsTheLink) {
  online();
  // Three refusals in turn: the factory makes no connection, the connection rejects the offer, and
  // the connection cannot produce an answer. The last two leave a connection that has to be
  // closed.
  peers->refuse = true;
  offer("refused");
  answerIce(404, "");
  EXPECT_TRUE(peers->connections.empty());
  peers->refuse = false;
  for (bool remote : {true, false}) {
    peers->refuseRemoteDescriptions = remote;
    peers->refuseAnswers = !remote;
    offer(remote ? "bad-offer" : "no-answer");
    answerIce(404, "");
    ASSERT_TRUE(peers->last());
    EXPECT_TRUE(peers->last()->closed) << remote;
    EXPECT_EQ(host->snapshot().links, 0u) << remote;
  }
  peers->refuseRemoteDescriptions = peers->refuseAnswers = false;
  size_t signalsBefore = sentSignals().size();
  offer("ice-fails");
  answerIce(404, "");
  EXPECT_EQ(sentSignals().size(), signalsBefore + 1) << "answered";
  EXPECT_EQ(host->snapshot().links, 1u);
  // A disconnected ICE state can recover, so the link stays; failed is final and removes it.
  peers->last()->iceState(IceConnectionState::disconnected);
  sched.runUntilIdle();
  EXPECT_EQ(host->snapshot().links, 1u);
  peers->last()->iceState(IceConnectionState::failed);
  sched.runUntilIdle();
  EXPECT_TRUE(peers->last()->closed);
  EXPECT_EQ(host->snapshot().links, 0u);
}

TEST_F(AnywhereHostTest, LinkTimeoutClosesAChannellessLinkAndTheRelayStillServes) {
  online();
  offer("p1");
  answerIce(404, "");
  auto pc = peers->last();
  // Checks both sides of the 30 s limit, at 29.9 s and 30.1 s.
  sched.advance(29.9);
  EXPECT_FALSE(pc->closed);
  EXPECT_EQ(host->snapshot().links, 1u);
  sched.advance(0.2);
  EXPECT_TRUE(pc->closed) << "no data channel after 30 s";
  EXPECT_EQ(host->snapshot().links, 0u);
  // The phone falls back to the relay.
  relay("session-0001");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_TRUE(streams[0]->isRemote());
  std::string relayUrl = "wss://rv.test:8443/v1/relay/" + host->room() + "/mac/session-0001?";
  // The relay signal hands over a stream at once, but its socket is made when start() is called.
  EXPECT_TRUE(web->socketsTo(relayUrl).empty()) << "the server starts the stream";
  int ready = 0;
  streams[0]->onReady = [&] { ++ready; };
  streams[0]->start();
  auto relays = web->socketsTo(relayUrl);
  ASSERT_EQ(relays.size(), 1u) << web->lastSocket()->url;
  EXPECT_TRUE(relays[0]->started);
  relays[0]->open();
  // An open socket is not enough: onReady follows the relay's "ready" text.
  relays[0]->receiveText("ready");
  sched.runUntilIdle();
  EXPECT_EQ(ready, 1);
}

TEST_F(AnywhereHostTest, ALinkWhoseChannelOpenedOutlivesTheTimeout) {
  online();
  offer("p1");
  answerIce(404, "");
  auto pc = peers->last();
  auto channel = pc->openChannel();
  sched.runUntilIdle();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_TRUE(streams[0]->isRemote());
  std::vector<Bytes> data;
  streams[0]->onData = [&](Bytes b) { data.push_back(b); };
  // Twice the 30 s limit, which no longer applies once a channel has opened.
  sched.advance(60);
  EXPECT_FALSE(pc->closed);
  channel->receive(toBytes("hi"));
  sched.runUntilIdle();
  EXPECT_EQ(data, (std::vector<Bytes>{toBytes("hi")}));
  // A second channel on the same link ends both.
  std::optional<std::optional<StreamError>> closed;
  streams[0]->onClose = [&](std::optional<StreamError> e) { closed = e; };
  pc->openChannel();
  sched.runUntilIdle();
  // The second channel must not be handed over as a stream of its own.
  EXPECT_EQ(streams.size(), 1u);
  EXPECT_TRUE(pc->closed);
  ASSERT_TRUE(closed);
  EXPECT_FALSE(*closed);
  EXPECT_EQ(host->snapshot().links, 0u);
}

TEST_F(AnywhereHostTest, TheServerDroppingTheStreamClosesThePeerConnection) {
  online();
  offer("p1");
  answerIce(404, "");
  auto pc = peers->last();
  pc->openChannel();
  sched.runUntilIdle();
  ASSERT_EQ(streams.size(), 1u);
  // Destroying the stream is the whole signal: the connection is closed before the scheduler runs
  // again.
  streams.clear();
  EXPECT_TRUE(pc->closed);
  EXPECT_EQ(host->snapshot().links, 0u);
}

TEST_F(AnywhereHostTest, RelayRequestsBeyondTheLimitsAreIgnored) {
  online();
  struct Case {
    std::string session;
    bool joins;
  };
  // A session needs 8 to 64 characters: 7 and 65 are refused, 8 and 64 join. Letters, digits and
  // hyphens pass; a space, slash or question mark, which would alter the relay URL, does not. A
  // session already in use is refused too.
  const Case cases[] = {
      {"abc", false},
      {"abcdefg", false},
      {"abcd efgh", false},
      {"abcd/efgh", false},
      {"abcdefgh?x=1", false},
      {std::string(65, 'a'), false},
      {"abcdefgh", true},
      {"abcdefgh", false},  // repeated
      {std::string(64, 'B'), true},
      {"A1-b2-C3-d4", true},
      {"0123456789", true},
      {"fifth-relay", false},  // four are open
  };
  size_t expected = 0;
  for (const auto& c : cases) {
    relay(c.session);
    // The bool adds 1 for a session that joins, so a refused one must leave the number of streams
    // as it was.
    expected += c.joins;
    EXPECT_EQ(streams.size(), expected) << c.session;
  }
  // These streams were never started, so a relay takes up a place from its hand-over on.
  EXPECT_EQ(host->snapshot().relays, 4u);
  // One ends: there is room for another.
  streams[0].reset();
  sched.runUntilIdle();
  EXPECT_EQ(host->snapshot().relays, 3u);
  // The same session was refused above; that refusal is not remembered once a place is free.
  relay("fifth-relay");
  EXPECT_EQ(host->snapshot().relays, 4u);
}

TEST_F(AnywhereHostTest, DisablingClosesEverythingAndFailsWaitingRelaySends) {
  online();
  offer("p1");
  answerIce(404, "");
  auto pc = peers->last();
  relay("relay-0001");
  ASSERT_EQ(streams.size(), 1u);
  // A reference into the vector, valid as long as no further stream is handed over.
  auto& stream = streams[0];
  std::vector<std::string> events;
  stream->onClose = [&](std::optional<StreamError> e) {
    events.push_back(e ? "close: " + e->message : "close");
  };
  stream->start();
  // start() has just made the relay socket, so it is the newest one.
  auto relaySocket = web->lastSocket();
  relaySocket->open();
  relaySocket->receiveText("ready");
  relaySocket->receiveText("ack:0");
  sched.runUntilIdle();
  stream->send(Bytes(10, 1), [&](std::optional<StreamError> e) {
    events.push_back(e ? "send: " + e->message : "send");
  });
  sched.runUntilIdle();
  host->disable();
  // The send was still waiting when the host was switched off. Its callback gets the error first,
  // and then the stream closes without one.
  EXPECT_EQ(events, (std::vector<std::string>{
                        std::string("send: ") + describe(AnywhereError::unreachable), "close"}));
  EXPECT_TRUE(pc->closed);
  EXPECT_EQ(relaySocket->closedWith, 1001);
  EXPECT_EQ(onlines.back(), false);
  auto snap = host->snapshot();
  EXPECT_FALSE(snap.enabled);
  EXPECT_EQ(snap.links + snap.relays, 0u);
  // Nothing comes back by itself, and a relay request finds the host switched off.
  size_t made = web->sockets.size();
  // Twice the longest back-off of 60 s, so a retry left scheduled would show up as a new socket.
  sched.advance(120);
  EXPECT_EQ(web->sockets.size(), made);
}

TEST_F(AnywhereHostTest, LosingTheSignallingSocketKeepsLinksAndRelays) {
  online();
  relay("relay-0001");
  offer("p1");
  answerIce(404, "");
  signaling()->end("reset");
  // Runs posted work without moving time on, so the 2 s retry has not made a new socket yet.
  sched.runUntilIdle();
  EXPECT_FALSE(peers->last()->closed);
  auto snap = host->snapshot();
  EXPECT_EQ(snap.links, 1u);
  EXPECT_EQ(snap.relays, 1u);
  // Its candidates have no socket to go to now; they are dropped, not queued.
  peers->last()->localCandidate({"candidate:x", "0", 0});
  sched.runUntilIdle();
  for (const auto& s : sentSignals())
    EXPECT_NE(s.type, "candidate");
}

// The delay is 2 to the power of the attempt, capped at 60 s: attempt 5 gives 32, and attempt 6
// would give 64 but is cut to 60. Attempts count from 1.
TEST(ReconnectDelay, DoublesFromTwoUpToAMinute) {
  std::vector<double> delays;
  for (int attempt = 1; attempt <= 9; ++attempt)
    delays.push_back(reconnectDelay(attempt));
  EXPECT_EQ(delays, (std::vector<double>{2, 4, 8, 16, 32, 60, 60, 60, 60}));
}

}  // namespace
}  // namespace tavlio
