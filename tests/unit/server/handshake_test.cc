/*
 * Runs simulated phones through the server's handshake: the phone's hello, the server's hostHello,
 * the phone's proof, and then admission, a prompt to the user or a refusal. A test picks the
 * phone's options, connects it and reads its failure reason, whether it was closed, and the list
 * of prompts. A phone stored under its id with the same key is admitted directly, while an unknown
 * nearby one waits for an answer. The later tests cover what happens around an open handshake:
 * timeouts, rival phones, too many connections and changes to the store.
 */
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace tavlio {
namespace {

using Reason = HandshakeFailureReason;

// Starts the server but admits no phone, since the admission is what the tests examine.
class ServerHandshakeTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    startServer();
  }
};

TEST_F(ServerHandshakeTest, StoredPhoneWithMatchingKeyIsAdmittedWithoutPrompt) {
  SigningKey key = SigningKey::generate();
  storeDevice("PHONE-A", key);
  auto phone = connect({}, key);
  ASSERT_TRUE(phone->hostHello().has_value());
  EXPECT_TRUE(phone->hostHello()->clientIsPaired);
  EXPECT_TRUE(phone->hostSignatureValid());
  EXPECT_EQ(phone->hostHello()->hostID, server->hostID());
  EXPECT_EQ(phone->hostHello()->hostName, "Test Host");
  ASSERT_TRUE(phone->authorized());
  EXPECT_FALSE(phone->authorizedRecord()->resumed);
  EXPECT_TRUE(prompts.empty());
  // std::get throws if the status is another alternative, so this line also checks that the server
  // reports a connection.
  EXPECT_EQ(std::get<StatusConnected>(status()).deviceName, "Alice's Phone");
}

TEST_F(ServerHandshakeTest, NewPhoneIsPromptedWithMatchingCodeAndStoredOnApproval) {
  auto phone = connect();
  ASSERT_TRUE(phone->hostHello().has_value());
  EXPECT_FALSE(phone->hostHello()->clientIsPaired);
  EXPECT_FALSE(phone->authorized());
  ASSERT_EQ(prompts.size(), 1u);
  ASSERT_TRUE(prompts[0].has_value());
  EXPECT_EQ(prompts[0]->deviceName, "Alice's Phone");
  // The phone works out its own code, so equal codes show that both ends saw the same exchange.
  // This is what the user compares before approving.
  EXPECT_EQ(prompts[0]->code, phone->pairingCode());
  EXPECT_EQ(prompts[0]->code.size(), 7u);

  // Read before the answer, so that the last check counts only notifications caused by the
  // approval.
  int changesBefore = changes;
  answer(true);
  EXPECT_TRUE(phone->authorized());
  auto stored = server->devices();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, "PHONE-A");
  EXPECT_EQ(stored[0].identityKey, phone->identity().publicKey());
  EXPECT_EQ(stored[0].pairedAt, wallClock->referenceNow());
  EXPECT_EQ(stored[0].lastSeen, wallClock->referenceNow());
  EXPECT_GT(changes, changesBefore);
}

TEST_F(ServerHandshakeTest, RespondCountsOnlyTheFirstAnswer) {
  auto phone = connect();
  auto prompt = openPrompt();
  ASSERT_TRUE(prompt.has_value());
  // The refusal settles the prompt. If the later approval counted, the phone would be stored and
  // admitted.
  prompt->respond(false);
  prompt->respond(true);
  sched.runUntilIdle();
  EXPECT_EQ(phone->failure(), Reason::denied);
  EXPECT_FALSE(phone->authorized());
  EXPECT_TRUE(phone->closed());
  EXPECT_TRUE(server->devices().empty());
}

TEST_F(ServerHandshakeTest, KnownIdWithDifferentKeyIsTreatedAsUnknown) {
  storeDevice("PHONE-A", SigningKey::generate());
  auto phone = connect();  // same id, a new key
  ASSERT_TRUE(phone->hostHello().has_value());
  EXPECT_FALSE(phone->hostHello()->clientIsPaired);
  EXPECT_FALSE(phone->authorized());
  ASSERT_TRUE(openPrompt().has_value());
  answer(true);
  auto stored = server->devices();
  // Still one entry: the approval replaces the key stored under this id instead of adding a second
  // device.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].identityKey, phone->identity().publicKey());
}

TEST_F(ServerHandshakeTest, RefusalsAfterHello) {
  struct Case {
    const char* name;
    int64_t version;
    bool remote;
    bool acceptNew;
    bool stored;
    // No value means the phone must be admitted.
    std::optional<Reason> expected;
  };
  // The version is judged before the pairing, so even a stored phone is refused for version 3. The
  // remote and acceptNewDevices rules concern unknown phones: with the same settings, the stored
  // ones get in.
  const Case cases[] = {
      {"version 1", 1, false, true, false, Reason::versionMismatch},
      {"version 3", 3, false, true, false, Reason::versionMismatch},
      {"version 3 even when paired", 3, false, true, true, Reason::versionMismatch},
      {"unknown remote phone", 2, true, true, false, Reason::pairNearbyFirst},
      {"stored remote phone", 2, true, true, true, std::nullopt},
      {"not accepting new devices", 2, false, false, false, Reason::notAcceptingNewDevices},
      {"stored phone while not accepting", 2, false, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    defaults->setBool("acceptNewDevices", c.acceptNew);
    SigningKey key = SigningKey::generate();
    // An id of its own per case, so that a device stored by one case is not known in the next.
    std::string id = std::string("ID-") + c.name;
    if (c.stored)
      storeDevice(id, key);
    TestPhoneOptions options;
    options.deviceID = id;
    options.protocolVersion = c.version;
    auto phone = c.remote ? connectRemote(options, key) : connect(options, key);
    EXPECT_EQ(phone->failure(), c.expected);
    if (c.expected) {
      EXPECT_FALSE(phone->hostHello().has_value());  // refused before any hostHello
      EXPECT_TRUE(phone->closed());
    } else {
      EXPECT_TRUE(phone->authorized());
    }
    // Holds for the admitted cases too: a stored phone needs no prompt, and the refusals come
    // before one would open.
    EXPECT_TRUE(prompts.empty());
  }
}

TEST_F(ServerHandshakeTest, ProofFailuresAreBadSignature) {
  struct Case {
    const char* name;
    TestPhoneOptions options;
  };
  TestPhoneOptions corrupt;
  corrupt.corruptProof = true;
  TestPhoneOptions shortIdentity;
  shortIdentity.identityKeyOverride = Bytes(31, 7);
  TestPhoneOptions longEphemeral;
  longEphemeral.ephemeralKeyOverride = Bytes(33, 9);
  TestPhoneOptions zeroEphemeral;  // a low-order point: key agreement fails
  zeroEphemeral.ephemeralKeyOverride = Bytes(32, 0);
  // The key lengths miss 32 by one byte on either side. Such a hello is still answered, and the
  // fault is reported only once the proof is judged, with the same reason as a wrong signature.
  const Case cases[] = {{"signature over the wrong message", corrupt},
                        {"31-byte identity key", shortIdentity},
                        {"33-byte ephemeral key", longEphemeral},
                        {"all-zero ephemeral key", zeroEphemeral}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto phone = connect(c.options);
    EXPECT_TRUE(phone->hostHello().has_value());  // the hello itself was accepted
    EXPECT_EQ(phone->failure(), Reason::badSignature);
    EXPECT_FALSE(phone->authorized());
    EXPECT_TRUE(prompts.empty());
  }
}

TEST_F(ServerHandshakeTest, WrongSizeIdentityKeyNeverMatchesStoredEntry) {
  // A damaged entry holding the same malformed bytes the phone sends must not count as paired.
  Bytes malformed(5, 1);
  PairedDeviceStore(defaults).upsert(PairedDevice{"PHONE-A", "Stored", malformed, 1, 1});
  TestPhoneOptions options;
  options.identityKeyOverride = malformed;
  auto phone = connect(options);
  ASSERT_TRUE(phone->hostHello().has_value());
  EXPECT_FALSE(phone->hostHello()->clientIsPaired);
  EXPECT_EQ(phone->failure(), Reason::badSignature);
  EXPECT_FALSE(phone->authorized());
}

TEST_F(ServerHandshakeTest, ProofBeforeHelloIsBadSignature) {
  TestPhoneOptions options;
  // With no hello there is no exchange that the proof could belong to. The server refuses and
  // closes here, whereas it ignores a hello that does not decode.
  auto phone = connect(options, std::nullopt, /*sendHello=*/false);
  phone->sendProof();
  sched.runUntilIdle();
  EXPECT_EQ(phone->failure(), Reason::badSignature);
  EXPECT_TRUE(phone->closed());
}

TEST_F(ServerHandshakeTest, UndecodableHelloIsIgnoredUntilTimeout) {
  auto phone = connect({}, std::nullopt, /*sendHello=*/false);
  // Must not use up the phone's one hello; after a hello that was accepted, a further one is
  // ignored, as the next test shows.
  phone->send(MessageType::clientHello, toBytes("{not json"));
  sched.runUntilIdle();
  EXPECT_FALSE(phone->closed());
  EXPECT_FALSE(phone->failure().has_value());
  phone->sendHello();  // a valid hello afterwards still works
  sched.runUntilIdle();
  EXPECT_TRUE(phone->hostHello().has_value());
}

TEST_F(ServerHandshakeTest, SecondHelloIsIgnored) {
  TestPhoneOptions options;
  // Stops the phone after hostHello, so the handshake stays open while the second hello arrives.
  options.sendProof = false;
  auto phone = connect(options);
  ASSERT_TRUE(phone->hostHello().has_value());
  auto first = *phone->hostHello();
  phone->sendHello();
  sched.runUntilIdle();
  // The same ephemeral key shows that the exchange was not started over.
  EXPECT_EQ(phone->hostHello()->ephemeralKey, first.ephemeralKey);
  EXPECT_FALSE(phone->closed());
}

TEST_F(ServerHandshakeTest, MessagesBeforeAdmissionAreIgnored) {
  TestPhoneOptions options;
  // Holding back the proof keeps the phone unadmitted. Its messages are dropped without a reply,
  // but the connection stays open so that the handshake could still finish.
  options.sendProof = false;
  auto phone = connect(options);
  phone->send(MessageType::sessionConfig, encodeRecord(SessionConfig{}));
  phone->send(MessageType::input, encodeRecord(InputEvent{MoveRelative{1, 2}}));
  phone->send(MessageType::ping);
  sched.runUntilIdle();
  EXPECT_TRUE(screen->configs.empty());
  EXPECT_TRUE(input->events.empty());
  EXPECT_EQ(phone->count(MessageType::pong), 0);
  EXPECT_FALSE(phone->closed());
}

TEST_F(ServerHandshakeTest, UnansweredPromptIsWithdrawnAt75Seconds) {
  auto phone = connect();
  ASSERT_TRUE(openPrompt().has_value());
  // One second short of the limit nothing has happened; the next step brings the total to 75.5 s,
  // just past it.
  sched.advance(74);
  EXPECT_FALSE(phone->failure().has_value());
  sched.advance(1.5);
  EXPECT_EQ(phone->failure(), Reason::timedOut);
  EXPECT_TRUE(phone->closed());
  // The list grows with each change of the prompt: first the prompt itself, then an entry without
  // a value for its withdrawal.
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_FALSE(prompts[1].has_value());  // withdrawn
  // A late approval changes nothing.
  prompts[0]->respond(true);
  sched.runUntilIdle();
  EXPECT_TRUE(server->devices().empty());
  EXPECT_FALSE(isConnected());
}

TEST_F(ServerHandshakeTest, SilentConnectionTimesOut) {
  auto phone = connect({}, std::nullopt, /*sendHello=*/false);
  // The same 75 s limit applies to a phone that never says hello, so it does not depend on a
  // prompt being open.
  sched.advance(75.5);
  EXPECT_EQ(phone->failure(), Reason::timedOut);
  EXPECT_TRUE(phone->closed());
}

TEST_F(ServerHandshakeTest, SecondNewPhoneDuringPromptGetsBusyPairing) {
  auto first = connect();
  ASSERT_EQ(prompts.size(), 1u);
  TestPhoneOptions other;
  other.deviceID = "PHONE-B";
  auto second = connect(other);
  // One prompt is open at a time, and a second new phone is turned away rather than queued. The
  // answer below must therefore go to the first phone.
  EXPECT_EQ(second->failure(), Reason::busyPairing);
  EXPECT_TRUE(second->closed());
  EXPECT_EQ(prompts.size(), 1u);  // the first prompt stays
  answer(true);
  EXPECT_TRUE(first->authorized());
}

TEST_F(ServerHandshakeTest, RepeatedProofWhilePromptOpenClosesAndWithdraws) {
  TestPhoneOptions options;
  // Keeps the phone from changing keys after its first proof, so that it can send the second in
  // the same way.
  options.installKeysAfterProof = false;
  auto phone = connect(options);
  ASSERT_TRUE(openPrompt().has_value());
  phone->sendProof();  // the same proof again, while its own prompt is open
  sched.runUntilIdle();
  EXPECT_EQ(phone->failure(), Reason::busyPairing);
  EXPECT_TRUE(phone->closed());
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_FALSE(prompts[1].has_value());
}

TEST_F(ServerHandshakeTest, LateAnswerForClosedPhoneKeepsAnotherPhonesPrompt) {
  auto first = connect();
  // Kept so that it can be answered after its withdrawal, as a user who reacts late would do.
  auto firstPrompt = openPrompt();
  first->close();
  sched.runUntilIdle();
  ASSERT_FALSE(openPrompt().has_value());  // withdrawn when the phone left
  TestPhoneOptions options;
  options.deviceID = "PHONE-B";
  auto second = connect(options);
  ASSERT_TRUE(openPrompt().has_value());
  firstPrompt->respond(true);  // arrives late
  sched.runUntilIdle();
  // A third phone still meets the open prompt of the second.
  TestPhoneOptions third;
  third.deviceID = "PHONE-C";
  auto phone3 = connect(third);
  // busyPairing shows that the second phone's prompt is still open. Had the late approval been
  // applied to whichever prompt was current, the second phone would already be admitted and its
  // prompt gone.
  EXPECT_EQ(phone3->failure(), Reason::busyPairing);
  answer(true);
  EXPECT_TRUE(second->authorized());
}

TEST_F(ServerHandshakeTest, OversizedFrameBeforeKeysClosesConnection) {
  struct Case {
    size_t length;
    bool closes;
  };
  // The limit itself is allowed: a header announcing 65536 bytes leaves the connection waiting for
  // them, and one more byte closes it.
  for (Case c : {Case{65536, false}, Case{65537, true}}) {
    SCOPED_TRACE(c.length);
    // Uses the bare stream because the frame is built by hand and has no body.
    auto conn = network->connect(phoneQueue);
    ASSERT_TRUE(conn.has_value());
    auto stream = std::move(conn->phoneEnd);
    bool closed = false;
    stream->onClose = [&](std::optional<StreamError>) { closed = true; };
    stream->start();
    // A header is one type byte and the length as four big-endian bytes; 65537 gives 00 01 00 01.
    Bytes header{uint8_t(MessageType::clipboard)};
    putU32BE(header, uint32_t(c.length));
    stream->send(header, nullptr);  // the header alone decides
    sched.runUntilIdle();
    EXPECT_EQ(closed, c.closes);
    // Closed and run to idle within the case, because onClose refers to the local `closed`.
    stream->close();
    sched.runUntilIdle();
  }
}

TEST_F(ServerHandshakeTest, FloodClosesOldestUnadmittedButNotThePrompting) {
  auto prompting = connect();  // oldest, with its prompt open
  ASSERT_TRUE(openPrompt().has_value());
  std::vector<std::unique_ptr<TestPhone>> silent;
  // Together with the prompting phone these make 16 unadmitted connections, which are all kept.
  for (int i = 0; i < 15; ++i)
    silent.push_back(connect({}, std::nullopt, /*sendHello=*/false));
  sched.runUntilIdle();
  for (auto& p : silent)
    EXPECT_FALSE(p->closed());
  // The 17th: the oldest without a prompt (silent[0]) makes room.
  SigningKey key = SigningKey::generate();
  TestPhoneOptions known;
  known.deviceID = "PHONE-K";
  // Stored beforehand so that the latecomer can be admitted without a prompt; as a new phone it
  // would get busyPairing while the first prompt is open.
  storeDevice("PHONE-K", key);
  auto latecomer = connect(known, key);
  EXPECT_TRUE(silent[0]->closed());
  for (size_t i = 1; i < silent.size(); ++i)
    EXPECT_FALSE(silent[i]->closed()) << i;
  EXPECT_FALSE(prompting->closed());
  EXPECT_TRUE(latecomer->authorized());
  ASSERT_TRUE(openPrompt().has_value());
}

TEST_F(ServerHandshakeTest, FloodClosesSilentConnectionsBeforeAPairedPhoneMidHandshake) {
  SigningKey key = SigningKey::generate();
  storeDevice("PHONE-P", key);
  TestPhoneOptions paired;
  paired.deviceID = "PHONE-P";
  paired.sendProof = false;            // its proof is still on the way
  auto midway = connect(paired, key);  // the oldest
  ASSERT_TRUE(midway->hostHello().has_value());
  TestPhoneOptions unknown;
  unknown.deviceID = "PHONE-U";
  // Without a proof no prompt opens for it. An open prompt would protect it and hide the order
  // tested here.
  unknown.sendProof = false;
  auto stranger = connect(unknown);  // hello accepted, not paired
  std::vector<std::unique_ptr<TestPhone>> silent;
  // Two phones that said hello and 14 silent ones fill the 16 places.
  for (int i = 0; i < 14; ++i)
    silent.push_back(connect({}, std::nullopt, /*sendHello=*/false));
  // The seventeenth closes the oldest silent one, not the older phones that said hello.
  silent.push_back(connect({}, std::nullopt, /*sendHello=*/false));
  EXPECT_TRUE(silent[0]->closed());
  EXPECT_FALSE(silent[1]->closed());
  EXPECT_FALSE(midway->closed());
  EXPECT_FALSE(stranger->closed());
  // With only connections that said hello left to choose from, the unknown phone goes first.
  for (auto& p : silent)
    p->close();
  sched.runUntilIdle();
  std::vector<std::unique_ptr<TestPhone>> hellos;
  // The two older phones and these 14 fill the places again, now with no silent connection among
  // them. The next connection therefore pushes out the oldest unpaired phone, `stranger`, and not
  // `midway`, which is older but paired.
  for (int i = 0; i < 14; ++i) {
    TestPhoneOptions o;
    o.deviceID = "PHONE-H" + std::to_string(i);
    o.sendProof = false;
    hellos.push_back(connect(o));
  }
  auto last = connect({}, std::nullopt, /*sendHello=*/false);
  EXPECT_TRUE(stranger->closed());
  EXPECT_FALSE(midway->closed());
  // Staying open is not enough: the paired phone must still be able to finish its handshake.
  midway->sendProof();
  sched.runUntilIdle();
  EXPECT_TRUE(midway->authorized());
}

TEST_F(ServerHandshakeTest, StoreChangeDuringHandshakeDecidesAdmission) {
  // A stored phone says hello (and is told it is paired); before its proof arrives the store
  // changes. The proof is judged on the store as it is then.
  struct Case {
    const char* name;
    bool throughServer;  // removeDevice on the server, or only the store (its queue hop pending)
    bool repairedWithOtherKey;
  };
  const Case cases[] = {
      {"removed through the server", true, false},
      {"removed from the store, hop still pending", false, false},
      {"paired again with another key", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SigningKey key = SigningKey::generate();
    storeDevice("PHONE-R", key);
    TestPhoneOptions options;
    options.deviceID = "PHONE-R";
    options.sendProof = false;
    auto phone = connect(options, key);
    ASSERT_TRUE(phone->hostHello().has_value());
    ASSERT_TRUE(phone->hostHello()->clientIsPaired);
    // Removal through the server ends the open handshake at once. In the other two cases the
    // server learns of the change only when it judges the proof.
    if (c.throughServer) {
      server->removeDevice("PHONE-R");
      sched.runUntilIdle();
      // Its open handshake ends with the removal, before any proof.
      EXPECT_EQ(phone->failure(), Reason::denied);
      EXPECT_TRUE(phone->closed());
    } else if (c.repairedWithOtherKey) {
      // Same id, another key: the phone still signs with the key that was stored when it said
      // hello.
      storeDevice("PHONE-R", SigningKey::generate());
    } else {
      PairedDeviceStore(defaults).remove("PHONE-R");
    }
    if (!phone->closed()) {
      phone->sendProof();
      sched.runUntilIdle();
      // Denied, not prompted: a phone that was told it is paired does not fall back to being
      // treated as new.
      EXPECT_EQ(phone->failure(), Reason::denied);
    }
    EXPECT_FALSE(phone->authorized());
    EXPECT_FALSE(isConnected());
    EXPECT_TRUE(prompts.empty());
    // The cases share one id, so an entry left by the re-pairing case must not reach a later one.
    PairedDeviceStore(defaults).remove("PHONE-R");
  }
}

TEST_F(ServerHandshakeTest, RemovingADeviceLeavesOtherHandshakesAlone) {
  SigningKey keyR = SigningKey::generate(), keyK = SigningKey::generate();
  storeDevice("PHONE-R", keyR);
  storeDevice("PHONE-K", keyK);
  TestPhoneOptions removed, kept;
  removed.deviceID = "PHONE-R";
  // Both phones stop before their proof, so two handshakes are open when one device is removed.
  removed.sendProof = false;
  kept.deviceID = "PHONE-K";
  kept.sendProof = false;
  auto gone = connect(removed, keyR);
  auto stays = connect(kept, keyK);
  server->removeDevice("PHONE-R");
  sched.runUntilIdle();
  EXPECT_TRUE(gone->closed());
  EXPECT_FALSE(stays->closed());
  // Shows that the kept phone's handshake was left intact, not merely that its connection stayed
  // open.
  stays->sendProof();
  sched.runUntilIdle();
  EXPECT_TRUE(stays->authorized());
}

}  // namespace
}  // namespace tavlio
