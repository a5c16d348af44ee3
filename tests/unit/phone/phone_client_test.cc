/*
 * Runs PhoneClient against FakeHost over an in-memory stream pair, on queues whose time moves only
 * when a test advances it. A test sets up host_ and pins_, calls connect() to play the handshake
 * until nothing is left to run, and then reads what the callbacks recorded and what the host saw.
 * The tests cover the handshake and its failures, pinning, the time limit, sealed session traffic
 * and the ways a session ends.
 */
#include "phone/phone_client.h"

#include <gtest/gtest.h>

#include "base/sim_scheduler.h"
#include "fake_host.h"
#include "platform/sim/memory_stream.h"
#include "protocol/json_codec.h"

namespace tavlio {
namespace {

using testing::FakeHost;
using Behaviour = FakeHost::Behaviour;
using Kind = PhoneFailure::Kind;

// The ID and name are fixed but the key is new on each call, so tests compare against identity_
// and do not call this again.
PhoneIdentity testIdentity() {
  return PhoneIdentity{"1C9A7E52-3B4D-4F60-8A21-6E5D4C3B2A19", "Test Phone",
                       SigningKey::generate()};
}

// Holds both ends of one connection. Members are initialised in the order they are declared, and
// each needs earlier ones: the queues need sched_, the pair needs the queues, and host_ takes its
// end from the pair. Keep that order when adding members.
class PhoneClientTest : public ::testing::Test {
 protected:
  PhoneClientTest()
      : phoneQueue_(sched_.makeQueue("phone")),
        hostQueue_(sched_.makeQueue("host")),
        pair_(std::make_unique<MemoryStreamPair>(phoneQueue_, hostQueue_)),
        host_(pair_->takeB(), hostQueue_),
        pins_(std::make_shared<KnownHosts>(KnownHosts::inMemory())),
        identity_(testIdentity()) {}

  // Call it once per test, since it takes the phone's end of the pair, and set host_ and pins_
  // beforehand, because the whole handshake runs in here. The callbacks are attached before
  // start() so that no event is missed.
  void connect(PhoneClient::Options options = {}) {
    client_ = PhoneClient::create(pair_->takeA(), phoneQueue_, identity_, pins_, options);
    client_->onPairingCode = [this](const std::string& code) { codes_.push_back(code); };
    client_->onAuthorized = [this](const Authorized& a) { authorized_ = a; };
    client_->onFailed = [this](const PhoneFailure& f) {
      ++failures_;
      failure_ = f;
    };
    client_->onMessage = [this](MessageType type, const Bytes&) { received_.push_back(type); };
    client_->onSessionClosed = [this](std::optional<StreamError>) { ++sessionCloses_; };
    host_.start();
    client_->start();
    sched_.runUntilIdle();
  }

  SimScheduler sched_;
  std::shared_ptr<SimQueue> phoneQueue_, hostQueue_;
  std::unique_ptr<MemoryStreamPair> pair_;
  FakeHost host_;
  std::shared_ptr<KnownHosts> pins_;
  PhoneIdentity identity_;
  std::shared_ptr<PhoneClient> client_;

  std::vector<std::string> codes_;
  std::optional<Authorized> authorized_;
  std::optional<PhoneFailure> failure_;
  // Failures and session closes are counted, not just flagged, so that a second report of the same
  // end is noticed.
  int failures_ = 0;
  std::vector<MessageType> received_;
  int sessionCloses_ = 0;
};

TEST_F(PhoneClientTest, HelloIntroducesThePhoneWithAFreshEphemeralKey) {
  connect();
  ASSERT_TRUE(host_.hello);
  EXPECT_EQ(host_.hello->protocolVersion, 2);
  EXPECT_EQ(host_.hello->deviceID, identity_.deviceID);
  EXPECT_EQ(host_.hello->deviceName, identity_.deviceName);
  EXPECT_EQ(host_.hello->identityKey, identity_.key.publicKey());
  EXPECT_EQ(host_.hello->ephemeralKey.size(), 32u);

  // A second connection brings another ephemeral key.
  SimScheduler sched;
  // The second connection has its own scheduler, so running it cannot move the fixture's.
  auto qa = sched.makeQueue("a"), qb = sched.makeQueue("b");
  MemoryStreamPair pair(qa, qb);
  FakeHost other(pair.takeB(), qb);
  // `other` has the same default host ID as host_ but its own identity key, so the pin made by the
  // first connection stands against it. That does not matter here, because the hello compared
  // below goes out before the host has shown any key.
  auto second = PhoneClient::create(pair.takeA(), qa, identity_, pins_);
  other.start();
  second->start();
  sched.runUntilIdle();
  ASSERT_TRUE(other.hello);
  EXPECT_NE(other.hello->ephemeralKey, host_.hello->ephemeralKey);
}

TEST_F(PhoneClientTest, PairedPhoneIsAuthorizedWithoutACodeAndPinsTheHost) {
  host_.clientIsPaired = true;
  connect();
  EXPECT_TRUE(host_.proofVerified);
  ASSERT_TRUE(authorized_);
  EXPECT_EQ(authorized_->hostID, host_.hostID);
  EXPECT_EQ(authorized_->hostName, host_.hostName);
  EXPECT_FALSE(authorized_->resumed);
  EXPECT_TRUE(codes_.empty());
  EXPECT_EQ(client_->state(), PhoneClient::State::authorized);
  EXPECT_EQ(pins_->check(host_.hostID, host_.identity.publicKey()), KnownHosts::Check::matches);
}

TEST_F(PhoneClientTest, UnknownPhoneShowsTheSameCodeAsTheHost) {
  // FakeHost passes this flag on in hostHello, and it is what makes the phone show a code. The
  // host here admits the phone without waiting for anyone to confirm the code.
  host_.clientIsPaired = false;
  connect();
  ASSERT_EQ(codes_.size(), 1u);
  ASSERT_TRUE(host_.transcript);
  // Both sides derive the code from the transcript, so equal codes mean that they saw the same
  // handshake.
  EXPECT_EQ(codes_[0], SecureChannel::pairingCode(*host_.transcript));
  EXPECT_TRUE(authorized_);
}

TEST_F(PhoneClientTest, ResumedFlagIsReported) {
  host_.resumed = true;
  connect();
  ASSERT_TRUE(authorized_);
  EXPECT_TRUE(authorized_->resumed);
}

// One way for a handshake to fail and what the phone must report. `refusal` matters only where the
// behaviour makes the host refuse; the other rows fill it with `denied`.
struct FailureCase {
  const char* name;
  Behaviour behaviour;
  HandshakeFailureReason refusal;
  Kind kind;
  // Shows how far the phone went: it must be false where the host is turned down, or refuses, at
  // the hello stage.
  bool proofSent;
  const char* message;  // prefix of the user's line
};

class PhoneClientFailureTest : public PhoneClientTest,
                               public ::testing::WithParamInterface<FailureCase> {};

// Every row must end in exactly one failure, with the connection closed and no pin left behind.
TEST_P(PhoneClientFailureTest, EndsOnceWithTheReason) {
  const FailureCase& c = GetParam();
  host_.behaviour = c.behaviour;
  host_.refusal = c.refusal;
  host_.clientIsPaired = false;
  connect();
  EXPECT_FALSE(authorized_);
  // Stops the test here if there was no failure, since failure_ is dereferenced below.
  ASSERT_EQ(failures_, 1);
  EXPECT_EQ(failure_->kind, c.kind);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(failure_->message.rfind(c.message, 0), 0u) << failure_->message;
  EXPECT_EQ(host_.proofReceived, c.proofSent);
  EXPECT_EQ(client_->state(), PhoneClient::State::ended);
  EXPECT_TRUE(host_.closed);
  // The session never began, so its close must not be reported on top of the failure.
  EXPECT_EQ(sessionCloses_, 0);
  // Nothing of a failed attempt is pinned.
  EXPECT_EQ(pins_->size(), 0u);
}

// The last argument turns `name` into part of the test's name, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    PhoneClientFailureTest,
    ::testing::Values(
        FailureCase{"deniedPairing", Behaviour::refuseAfterProof, HandshakeFailureReason::denied,
                    Kind::refused, true, "refused: denied"},
        FailureCase{"busyPairing", Behaviour::refuseAfterProof, HandshakeFailureReason::busyPairing,
                    Kind::refused, true, "refused: busyPairing"},
        FailureCase{"versionMismatch", Behaviour::refuseAtHello,
                    HandshakeFailureReason::versionMismatch, Kind::refused, false,
                    "refused: versionMismatch"},
        FailureCase{"forgedSignature", Behaviour::forgeSignature, HandshakeFailureReason::denied,
                    Kind::badHost, false, "the host's signature does not verify"},
        FailureCase{"authorizedForAnotherHost", Behaviour::wrongHostIdInAuthorized,
                    HandshakeFailureReason::denied, Kind::badHost, true,
                    "the host authorized this phone under another host ID"},
        FailureCase{"closedBeforeAuthorization", Behaviour::closeAfterProof,
                    HandshakeFailureReason::denied, Kind::connectionLost, true,
                    "the host closed the connection before authorizing"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(PhoneClientTest, PinnedHostWithAnotherKeyIsRefusedBeforeTheProof) {
  auto other = SigningKey::generate();
  // Same host ID, different key: the case the pin exists to catch.
  ASSERT_TRUE(pins_->pin(host_.hostID, other.publicKey(), "Old Host"));
  connect();
  ASSERT_TRUE(failure_);
  EXPECT_EQ(failure_->kind, Kind::hostKeyChanged);
  EXPECT_EQ(failure_->message.rfind("host key changed", 0), 0u);
  EXPECT_FALSE(host_.proofReceived);
  EXPECT_TRUE(codes_.empty());
  EXPECT_TRUE(host_.closed);
  // The old pin must survive, or the next attempt would accept the new key.
  EXPECT_EQ(*pins_->find(host_.hostID), other.publicKey());
}

TEST_F(PhoneClientTest, PinnedHostWithItsKeyIsAccepted) {
  ASSERT_TRUE(pins_->pin(host_.hostID, host_.identity.publicKey(), host_.hostName));
  connect();
  EXPECT_TRUE(authorized_);
}

TEST_F(PhoneClientTest, SilentHostTimesOutAtTheLimit) {
  host_.behaviour = Behaviour::silent;
  PhoneClient::Options options;
  options.handshakeTimeout = 80;
  connect(options);
  // Stops just short of the limit of 80; the next step brings the total to 80.1, just past it.
  sched_.advance(79.9);
  EXPECT_EQ(failures_, 0);
  sched_.advance(0.2);
  ASSERT_EQ(failures_, 1);
  EXPECT_EQ(failure_->kind, Kind::timedOut);
  EXPECT_TRUE(host_.closed);
}

TEST_F(PhoneClientTest, TimerDoesNothingAfterAuthorization) {
  connect();
  ASSERT_TRUE(authorized_);
  sched_.advance(100);
  EXPECT_EQ(failures_, 0);
  EXPECT_EQ(client_->state(), PhoneClient::State::authorized);
}

TEST_F(PhoneClientTest, SessionMessagesAreSealedBothWays) {
  connect();
  ASSERT_TRUE(authorized_);
  // The handshake's bytes are already in the buffer, so the ping is measured from this point.
  size_t before = pair_->a().written().size();
  client_->send(MessageType::ping, {});
  sched_.runUntilIdle();
  // The host opened it with clientToHost and answered; the phone opened the pong.
  ASSERT_EQ(host_.sessionMessages, std::vector<MessageType>{MessageType::ping});
  EXPECT_EQ(received_, std::vector<MessageType>{MessageType::pong});
  Bytes written = pair_->a().written();
  // An empty ping adds 22 bytes to the stream once it is sealed.
  ASSERT_EQ(written.size() - before, 5u + 1u + 16u);
  EXPECT_EQ(written[before], 127);  // sealed envelope, not a plain ping
}

TEST_F(PhoneClientTest, PlainRefusalAfterAuthorizationIsNotBelieved) {
  connect();
  ASSERT_TRUE(authorized_);
  // Sends straight through the connection, because handle() no longer refuses once the phone is
  // admitted. The phone must neither fail nor pass the message on.
  host_.connection().send(MessageType::handshakeFailed,
                          encodeRecord(HandshakeFailure{HandshakeFailureReason::denied}));
  sched_.runUntilIdle();
  EXPECT_EQ(failures_, 0);
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(client_->state(), PhoneClient::State::authorized);
}

TEST_F(PhoneClientTest, GoodbyeReachesTheHostThenTheSessionCloses) {
  connect();
  client_->sayGoodbye();
  sched_.runUntilIdle();
  EXPECT_EQ(host_.sessionMessages, std::vector<MessageType>{MessageType::goodbye});
  EXPECT_EQ(sessionCloses_, 1);
  // Runs past the half-second fallback, which must not report a second close.
  sched_.advance(1);
  EXPECT_EQ(sessionCloses_, 1);
}

TEST_F(PhoneClientTest, GoodbyeClosesAfterHalfASecondWhenTheWriteNeverCompletes) {
  // Otherwise the host's own close would end the session before the fallback could.
  host_.closeOnGoodbye = false;
  connect();
  // Set only after connect(), so that the handshake's writes complete normally.
  pair_->a().setHoldCompletions(true);
  client_->sayGoodbye();
  // 0.4 is before the half second and 0.4 + 0.2 = 0.6 is after it, so the close must come from the
  // timer.
  sched_.advance(0.4);
  EXPECT_EQ(sessionCloses_, 0);
  sched_.advance(0.2);
  EXPECT_EQ(sessionCloses_, 1);
}

TEST_F(PhoneClientTest, DropClosesWithoutGoodbye) {
  connect();
  client_->close();
  sched_.runUntilIdle();
  EXPECT_EQ(sessionCloses_, 1);
  // The host must see the connection close without any session message before it.
  EXPECT_TRUE(host_.sessionMessages.empty());
  EXPECT_TRUE(host_.closed);
}

TEST_F(PhoneClientTest, HostClosingTheSessionIsReportedOnce) {
  connect();
  host_.connection().close();
  sched_.runUntilIdle();
  EXPECT_EQ(sessionCloses_, 1);
  // Once the phone is authorized, losing the host is a session close and not a handshake failure.
  EXPECT_EQ(failures_, 0);
}

TEST_F(PhoneClientTest, NothingIsSentBeforeAuthorization) {
  // A silent host leaves the phone waiting after its hello, connected but not authorized.
  host_.behaviour = Behaviour::silent;
  connect();
  // Taken after connect(), so the hello is already counted and any growth would come from the
  // ping.
  size_t before = pair_->a().written().size();
  client_->send(MessageType::ping, {});
  sched_.runUntilIdle();
  EXPECT_EQ(pair_->a().written().size(), before);
}

}  // namespace
}  // namespace tavlio
