// The two ends of a relay session meeting on the bus: ready to both once both are there, data
// and acknowledgements across, the window that holds a writer back, the pairing time and the
// end of one side ending the other.
#include "rendezvous/relay_end.h"

#include <gtest/gtest.h>

#include "rendezvous/service_context.h"
#include "service_fixture.h"

namespace tavlio::rendezvous {
namespace {

// Opens relay ends that share one ServiceContext and one room; two of them pair when they name the
// same session and opposite sides. A call on an end's handler plays a message arriving from that
// side, and its peer records what the service did in return: texts, binaries, reading switches and
// closing. The tests call run() between acting and checking so that work passed through the queue
// and the bus is done. The small window and pairing time let them cross both limits in a few
// steps.
class RelayEndTest : public ::testing::Test, public ServiceFixture {
 protected:
  RelayEndTest() : ctx(*queue, clock, bus, log, config()) {}

  // Static because it is called while the fixture is still being constructed, so it must not
  // depend on members.
  static ServiceConfig config() {
    ServiceConfig c;
    c.limits.relayWindow = 1000;
    c.limits.relayPairingSeconds = 30;
    return c;
  }
  OpenSocket end(const std::string& side, const std::string& session = "session-1") {
    return OpenSocket::open(std::make_shared<RelayEnd>(ctx, room, session, side));
  }

  std::string room = std::string(64, 'a');
  ServiceContext ctx;
};

TEST_F(RelayEndTest, BothSidesAreToldReadyOnceBothAreThereWhicheverCameFirst) {
  // Each pass has its own session name, so ends from one pass cannot pair with those of the other.
  for (bool macFirst : {true, false}) {
    std::string session = macFirst ? "session-m" : "session-p";
    auto first = end(macFirst ? "mac" : "phone", session);
    run();
    EXPECT_TRUE(first.peer->texts.empty());
    auto second = end(macFirst ? "phone" : "mac", session);
    run();
    EXPECT_EQ(first.peer->texts, std::vector<std::string>{"ready"});
    EXPECT_EQ(second.peer->texts, std::vector<std::string>{"ready"});
  }
}

TEST_F(RelayEndTest, DataAndAcknowledgementsGoAcrossPingsAndJunkDoNot) {
  auto mac = end("mac");
  auto phone = end("phone");
  run();
  phone.handler->binary("hello");
  // Three bytes go to the phone so that its "ack:3" below matches what it received.
  mac.handler->binary(std::string(3, 'x'));
  phone.handler->text("ack:3");
  phone.handler->text("ping");
  phone.handler->text("ack:");
  phone.handler->text("ack:1x");
  phone.handler->text("hello?");
  run();
  EXPECT_EQ(mac.peer->binaries, std::vector<std::string>{"hello"});
  EXPECT_EQ(phone.peer->binaries, std::vector<std::string>{"xxx"});
  EXPECT_EQ(mac.peer->texts, (std::vector<std::string>{"ready", "ack:3"}));
  // The ping gets no reply here either; "ready" is the only text the phone ever receives.
  EXPECT_EQ(phone.peer->texts, std::vector<std::string>{"ready"});
}

TEST_F(RelayEndTest, DataBeforeReadyIsDropped) {
  auto mac = end("mac");
  run();
  // Nothing is held back for later: what arrives before the pairing is discarded, so a sender has
  // to wait for "ready".
  mac.handler->binary("too early");
  mac.handler->text("ack:0");
  auto phone = end("phone");
  run();
  EXPECT_TRUE(phone.peer->binaries.empty());
  EXPECT_EQ(phone.peer->texts, std::vector<std::string>{"ready"});
}

TEST_F(RelayEndTest, AWriterBeyondTheWindowIsNotReadUntilTheOtherEndAcknowledges) {
  auto mac = end("mac");
  auto phone = end("phone");
  run();
  mac.handler->binary(std::string(600, 'a'));
  mac.handler->binary(std::string(600, 'b'));  // 1200 unacknowledged > 1000
  run();
  EXPECT_EQ(mac.peer->reading, std::vector<bool>{false});
  // An acknowledgement carries the total received so far, not an increment: 1200 - 100 leaves
  // 1100, still over 1000, and 1200 - 600 leaves 600. The peer's list grows only when reading is
  // switched, so it stays at one entry here.
  phone.handler->text("ack:100");  // 1100 still out
  run();
  EXPECT_EQ(mac.peer->reading, std::vector<bool>{false});
  phone.handler->text("ack:600");  // 600 out
  run();
  EXPECT_EQ(mac.peer->reading, (std::vector<bool>{false, true}));
  // A lower acknowledgement afterwards lowers nothing.
  phone.handler->text("ack:50");
  // 1500 written less 600 acknowledged is 900. Had "ack:50" replaced the higher count, 1450 would
  // be out and the writer would be paused again.
  mac.handler->binary(std::string(300, 'c'));  // 900 out
  run();
  EXPECT_EQ(mac.peer->reading, (std::vector<bool>{false, true}));
  // The other direction has its own count.
  EXPECT_TRUE(phone.peer->reading.empty());
}

TEST_F(RelayEndTest, ALoneSideIsClosedAfterThePairingTimeAPairedOneIsNot) {
  auto lone = end("mac", "session-lone");
  auto mac = end("mac");
  auto phone = end("phone");
  run();
  // Stops just short of the 30 seconds, then passes them at 31, so closing too early fails as well
  // as not closing.
  sched.advance(29);
  EXPECT_FALSE(lone.peer->closed);
  sched.advance(2);
  EXPECT_TRUE(lone.peer->closed);
  EXPECT_FALSE(mac.peer->closed);
  EXPECT_FALSE(phone.peer->closed);
}

TEST_F(RelayEndTest, OneSideGoingClosesTheOther) {
  auto mac = end("mac");
  auto phone = end("phone");
  run();
  EXPECT_EQ(ctx.relayEnds, 2u);
  phone.peer->close();
  run();
  EXPECT_TRUE(mac.peer->closed);
  // The end that did not close itself must be counted out too, and the room's entry has to go, not
  // stay behind empty.
  EXPECT_EQ(ctx.relayEnds, 0u);
  EXPECT_TRUE(ctx.relaysInRoom.empty());
  // Sessions do not hear each other.
  auto a = end("mac", "session-a");
  auto b = end("phone", "session-b");
  run();
  EXPECT_TRUE(a.peer->texts.empty());
  EXPECT_TRUE(b.peer->texts.empty());
}

TEST(RelayAckTest, OnlyAckAndADecimalCount) {
  // The count must be digits only, with no sign or spaces. The 20-digit number is beyond int64_t,
  // and it is rejected instead of wrapping to some other count.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"ack:0", 0},
      {"ack:150", 150},
      {"ack:", std::nullopt},
      {"ack:-1", std::nullopt},
      {"ack: 1", std::nullopt},
      {"ack:1 ", std::nullopt},
      {"ACK:1", std::nullopt},
      {"ack:99999999999999999999", std::nullopt},
      {"ready", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(RelayEnd::parseAck(text), expected) << text;
}

}  // namespace
}  // namespace tavlio::rendezvous
