/*
 * Covers the control commands from text to effect: the request and reply codecs, the helpers for
 * pairing codes and terminal output, and handleControlRequest() acting on a host. FakeHost plays
 * the host: tests set its fields to choose the state, run a command, and then check the reply and
 * what the fake recorded. The codec tests refuse malformed lines at decoding, while the handler
 * tests build ControlRequest values directly and so can pass one the decoder would refuse, such as
 * an approve with neither code nor id.
 */
#include "app/control_protocol.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace tavlio {
namespace {

TEST(ControlRequestCodec, RoundTripsEveryCommand) {
  // The fields are given by position: command, code, id, paths, request id, value, camera action,
  // anywhere action. Empty braces and strings fill the places before the one that matters. In the
  // anywhere rows CameraControl::stop is such a filler, and the comparison below holds only if
  // decoding leaves the same value there.
  const std::vector<ControlRequest> requests = {
      {ControlCommand::status, std::nullopt, ""},
      {ControlCommand::approve, std::nullopt, "", {}, "5A0C3E8E-9B7D-4C1F-8E2A-1D3F5B7C9E0A"},
      {ControlCommand::approve, "123 456", ""},
      {ControlCommand::approve, "123 456", "", {}, "R"},
      {ControlCommand::deny, std::nullopt, ""},
      {ControlCommand::deny, std::nullopt, "", {}, "R"},
      {ControlCommand::devices, std::nullopt, ""},
      {ControlCommand::remove, std::nullopt, "8C3F-\"quoted\""},
      {ControlCommand::disconnect, std::nullopt, ""},
      {ControlCommand::send, std::nullopt, "", {"/home/ann/a b.pdf", "/tmp/\u00e9t\u00e9.txt"}},
      {ControlCommand::lidMode, std::nullopt, ""},
      {ControlCommand::lidMode, std::nullopt, "", {}, "", "on"},
      {ControlCommand::stayAvailable, std::nullopt, "", {}, "", "never"},
      {ControlCommand::relaunch, std::nullopt, ""},
      {ControlCommand::testHang, std::nullopt, "", {}, "", "40"},
      {ControlCommand::camera, std::nullopt, "", {}, "", "", CameraControl::allow},
      {ControlCommand::camera, std::nullopt, "", {}, "", "", CameraControl::deny},
      {ControlCommand::camera, std::nullopt, "", {}, "", "", CameraControl::stop},
      {ControlCommand::anywhere, std::nullopt, "", {}, "", "", CameraControl::stop, AnywhereAction::on},
      {ControlCommand::anywhere, std::nullopt, "", {}, "", "", CameraControl::stop, AnywhereAction::off},
      {ControlCommand::anywhere, std::nullopt, "", {}, "", "", CameraControl::stop, AnywhereAction::nudge},
      {ControlCommand::anywhere, std::nullopt, "", {}, "", "", CameraControl::stop, AnywhereAction::status},
  };
  for (const auto& r : requests) {
    std::string line = encodeControlRequest(r);
    SCOPED_TRACE(line);
    // A raw line break would split the request in two for a reader that goes line by line.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto back = decodeControlRequest(line);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, r);
  }
}

TEST(ControlRequestCodec, RejectsMalformedRequests) {
  // Each pair is a request and a piece of the error it must give; only the piece is compared, so
  // the wording around it may change. A field is refused not just for its type but also for a
  // command that doesn't take it, such as a code with status. A missing request and an empty one
  // give different errors, and 0 and 121 lie just outside the seconds allowed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not a JSON object"},
      {"[]", "not a JSON object"},
      {R"({"command": 3})", "no command"},
      {R"({})", "no command"},
      {R"({"command": "reboot"})", "unknown command"},
      {R"({"command": "remove"})", "needs a device id"},
      {R"({"command": "remove", "id": 5})", "\"id\""},
      {R"({"command": "status", "code": "123456"})", "\"code\""},
      {R"({"command": "approve", "code": 123456})", "\"code\""},
      {R"({"command": "deny", "id": "x"})", "\"id\""},
      {R"({"command": "approve"})", "needs the request's code or id"},
      {R"({"command": "approve", "request": ""})", "\"request\""},
      {R"({"command": "approve", "request": 7})", "\"request\""},
      {R"({"command": "status", "request": "R"})", "\"request\""},
      {R"({"command": "send"})", "at least one file"},
      {R"({"command": "send", "paths": []})", "at least one file"},
      {R"({"command": "send", "paths": ["relative.txt"]})", "absolute"},
      {R"({"command": "send", "paths": [7]})", "absolute"},
      {R"({"command": "status", "paths": ["/x"]})", "\"paths\""},
      {R"({"command": "lid-mode", "value": "yes"})", "on or off"},
      {R"({"command": "lid-mode", "value": true})", "\"value\" is a string"},
      {R"({"command": "stay-available", "value": "Always"})", "onPower, always or never"},
      {R"({"command": "relaunch", "value": "now"})", "takes no value"},
      {R"({"command": "status", "value": "on"})", "takes no value"},
      {R"({"command": "test-hang"})", "needs a number of seconds"},
      {R"({"command": "test-hang", "value": "0"})", "1 to 120"},
      {R"({"command": "test-hang", "value": "121"})", "1 to 120"},
      {R"({"command": "test-hang", "value": "5s"})", "1 to 120"},
      {R"({"command": "camera"})", "allow, deny or stop"},
      {R"({"command": "camera", "action": "record"})", "allow, deny or stop"},
      {R"({"command": "camera", "action": 1})", "allow, deny or stop"},
      {R"({"command": "status", "action": "stop"})", "\"action\""},
      {R"({"command": "anywhere"})", "needs an action"},
      {R"({"command": "anywhere", "action": "reboot"})", "\"action\""},
      {R"({"command": "anywhere", "action": 1})", "\"action\""},
      {R"({"command": "status", "action": "on"})", "\"action\""},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    auto r = decodeControlRequest(line);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(expected), std::string::npos) << r.error();
  }
}

TEST(ControlReplyCodec, RoundTripsSuccessFailureAndDevices) {
  // The third reply has a line break in its text, a name outside ASCII and fractional times, all
  // of which must survive; the last fills the optional pairing.
  const std::vector<ControlReply> replies = {
      {true, "listening on port 7720", {}},
      {false, "no pairing request is waiting", {}},
      {true, "A\nB", {{"A", "Ann’s phone", 1.5, 100.25}, {"B", "Bob", 0, 0}}},
      {true, "ready", {}, ControlPairing{"R-1", "Ann", "123 456"}},
  };
  for (const auto& r : replies) {
    auto back = decodeControlReply(encodeControlReply(r));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, r);
  }
  // A reply without its ok field is refused, not taken as a failure.
  EXPECT_FALSE(decodeControlReply("{\"message\": \"x\"}").ok());
  EXPECT_FALSE(decodeControlReply("garbage").ok());
}

TEST(PairingCode, NormalizesWhatUsersType) {
  // Spaces and hyphens are dropped wherever they stand; what is left must be exactly six ASCII
  // digits.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"123 456", "123456"},          {"123456", "123456"},      {" 123-456 ", "123456"},
      {"12 34 56", "123456"},         {"123  456", "123456"},    {"12345", std::nullopt},
      {"1234567", std::nullopt},      {"123 45a", std::nullopt}, {"", std::nullopt},
      {"１２３４５６", std::nullopt},  // full-width digits are not digits here
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(normalizePairingCode(text), expected);
  }
  EXPECT_EQ(formatPairingCode("123456"), "123 456");
}

TEST(TerminalSafe, ReplacesControlAndDirectionCharacters) {
  // A well-formed control or direction character becomes one question mark however many bytes it
  // takes, so the two bytes of C1 CSI give one; bytes that are not valid UTF-8 give one each. The
  // CSI literal is split in two because a hex escape takes in every hex digit after it, and the 2
  // of 2J would join \x9b.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"Zoë’s iPhone", "Zoë’s iPhone"},
      {"\x1b]0;owned\x07", "?]0;owned?"},
      {"a\nb\tc\x7f", "a?b?c?"},
      {"\xc2\x9b"
       "2J",
       "?2J"},                                    // C1 CSI
      {"abc\xe2\x80\xaetxt.exe", "abc?txt.exe"},  // right-to-left override
      {"bad\xff\xfe", "bad??"},
      {"\xe2\x82", "??"},  // truncated sequence
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(terminalSafe(in), out);
  }
}

// A host with knobs and a record of what the commands did to it.
class FakeHost : public HostControl {
 public:
  HostStatus status() override { return status_; }
  std::optional<uint16_t> listeningPort() override { return port_; }
  std::vector<PairedDevice> devices() override { return devices_; }
  std::optional<PendingPairing> pendingPairing() override { return pending_; }
  // Answers the pending request once: it notes the answer and clears the request, so a test can
  // tell an answered request from one left waiting. With nothing pending it notes nothing and
  // returns false.
  bool respondToPairing(bool approve) override {
    if (!pending_)
      return false;
    answers_.push_back(approve);
    pending_.reset();
    return true;
  }
  void removeDevice(const std::string& id) override { removed_.push_back(id); }
  void endSession() override { ++ended_; }
  // Notes the paths even when it returns false, so an empty sent_ proves that the handler did not
  // ask it to send.
  bool sendFiles(const std::vector<std::string>& paths) override {
    sent_.push_back(paths);
    return canSend_;
  }
  // Without a camera it defers to the base class, so that the default answer of HostControl is
  // tested too. A refusal returns before the action is noted, so camera_ holds just the accepted
  // ones.
  Result<void> controlCamera(CameraControl action) override {
    if (!hasCamera_)
      return HostControl::controlCamera(action);
    if (!refusal_.empty())
      return unexpected(refusal_);
    camera_.push_back(action);
    return {};
  }

  // The defaults describe a host that is ready on port 7720, has power control and a camera, and
  // has no phone, paired device, pairing request or test hooks.
  HostStatus status_ = StatusReady{};
  std::optional<uint16_t> port_ = 7720;
  std::vector<PairedDevice> devices_;
  std::optional<PendingPairing> pending_;
  std::vector<bool> answers_;
  std::vector<std::string> removed_;
  int ended_ = 0;
  bool canSend_ = true;
  std::vector<std::vector<std::string>> sent_;

  // No value only asks; the reply tells the mode after any change. An empty result means that this
  // host has no such control, which the handler must report as a failure.
  std::optional<std::string> lidMode(std::optional<bool> on) override {
    if (!hasPower_)
      return std::nullopt;
    if (on)
      lidOn_ = *on;
    return std::string(lidOn_ ? "mode on" : "mode off");
  }
  // Stores any text it is given; the decoder is what limits the modes to onPower, always and
  // never.
  std::optional<std::string> stayAvailable(std::optional<std::string> mode) override {
    if (!hasPower_)
      return std::nullopt;
    if (mode)
      stay_ = *mode;
    return stay_;
  }
  bool relaunch() override {
    ++relaunches_;
    return hasPower_;
  }
  // Notes the seconds instead of blocking, and only with the hooks on.
  bool blockMainQueue(int seconds) override {
    if (testHooks_)
      blocked_.push_back(seconds);
    return testHooks_;
  }
  bool hasPower_ = true;
  bool lidOn_ = false;
  std::string stay_ = "onPower";
  int relaunches_ = 0;
  bool testHooks_ = false;
  std::vector<int> blocked_;
  bool hasCamera_ = true;
  std::string refusal_;
  std::vector<CameraControl> camera_;
  // An empty state stands for a host without a web client.
  std::optional<HostServer::AnywhereState> anywhereState() override { return anywhere_; }
  // Notes the switch but leaves anywhere_ alone, so a test that needs the new state sets enabled
  // itself.
  void setConnectFromAnywhere(bool on) override { switched_.push_back(on); }
  void nudgeAnywhere() override { ++nudges_; }
  std::optional<std::string> tailnetAddress() override { return tailnet_; }
  std::optional<HostServer::AnywhereState> anywhere_;
  std::vector<bool> switched_;
  int nudges_ = 0;
  std::optional<std::string> tailnet_;
};

class ControlHandlerTest : public ::testing::Test {
 protected:
  ControlReply run(ControlCommand command,
                   std::optional<std::string> code = {},
                   std::string id = {}) {
    // Fills the first three fields only; a test that needs a request id, value, paths or action
    // builds its own ControlRequest.
    return handleControlRequest({command, std::move(code), std::move(id)}, host_);
  }
  FakeHost host_;
};

TEST_F(ControlHandlerTest, PowerCommands) {
  auto with = [this](ControlCommand command, std::string value) {
    ControlRequest r{command, std::nullopt, ""};
    r.value = std::move(value);
    return handleControlRequest(r, host_);
  };
  // An empty value asks for the mode without changing it.
  EXPECT_EQ(with(ControlCommand::lidMode, "").text, "mode off");
  EXPECT_EQ(with(ControlCommand::lidMode, "on").text, "mode on");
  EXPECT_TRUE(host_.lidOn_);
  EXPECT_EQ(with(ControlCommand::lidMode, "off").text, "mode off");
  EXPECT_EQ(with(ControlCommand::stayAvailable, "always").text, "stay available: always");
  EXPECT_EQ(with(ControlCommand::stayAvailable, "").text, "stay available: always");
  EXPECT_TRUE(with(ControlCommand::relaunch, "").ok);
  // The hook is refused as if it did not exist unless the host runs with its test hooks on.
  ControlReply refused = with(ControlCommand::testHang, "40");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "unknown command");
  EXPECT_TRUE(host_.blocked_.empty());
  host_.testHooks_ = true;
  EXPECT_TRUE(with(ControlCommand::testHang, "40").ok);
  EXPECT_EQ(host_.blocked_, std::vector<int>{40});
  // From here each control returns an empty result or false, and each must turn into a failed
  // reply.
  host_.hasPower_ = false;
  EXPECT_FALSE(with(ControlCommand::lidMode, "on").ok);
  EXPECT_FALSE(with(ControlCommand::stayAvailable, "").ok);
  EXPECT_FALSE(with(ControlCommand::relaunch, "").ok);
}

TEST_F(ControlHandlerTest, ApproveMatchesCodesWrittenEitherWay) {
  for (const char* given : {"123 456", "123456", "123-456"}) {
    SCOPED_TRACE(given);
    // Set again on each pass, because approving clears it.
    host_.pending_ = HostControl::PendingPairing{"Ann", "123 456"};
    auto reply = run(ControlCommand::approve, given);
    EXPECT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, "approved \u201cAnn\u201d");
  }
  EXPECT_EQ(host_.answers_, (std::vector<bool>{true, true, true}));
}

// A wrong code is refused without telling either code: a script that could read the real one
// off the error would approve without anyone comparing.
TEST_F(ControlHandlerTest, ApproveWithAnotherCodeRevealsNoCodeAndApprovesNothing) {
  host_.pending_ = HostControl::PendingPairing{"Ann", "304 746", "R1"};
  auto reply = run(ControlCommand::approve, "000 000");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("does not match"), std::string::npos) << reply.text;
  // Both halves of the real code and the one given are searched for separately, so a code is found
  // whether written with a space or without.
  for (const char* code : {"304", "746", "000"})
    EXPECT_EQ(reply.text.find(code), std::string::npos) << reply.text;
  EXPECT_TRUE(host_.answers_.empty());
  EXPECT_TRUE(host_.pending_.has_value());

  // Not six digits, so the error says it is no code at all, instead of that it does not match.
  reply = run(ControlCommand::approve, "12345x");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("not a pairing code"), std::string::npos) << reply.text;
  EXPECT_TRUE(host_.answers_.empty());
}

// Answers name the request they were given for; one for a request that was replaced meanwhile
// changes nothing, and approve never answers whatever happens to be pending.
TEST_F(ControlHandlerTest, AnswersCountOnlyForTheRequestTheyName) {
  struct Case {
    ControlCommand command;
    std::optional<std::string> code;
    std::string requestId;
    bool answered;
    const char* text;
  };
  // R2 is pending in each case. An approve for R1 fails even with the right code, because the id
  // must match too; an approve with neither code nor id is refused, while such a deny goes through
  // to whatever is pending.
  const Case cases[] = {
      {ControlCommand::approve, {}, "R2", true, "approved \u201cBob\u201d"},
      {ControlCommand::approve, {}, "R1", false, "the pairing request changed"},
      {ControlCommand::approve, "111 222", "R1", false, "the pairing request changed"},
      {ControlCommand::approve, {}, "", false, "needs the request's code or id"},
      {ControlCommand::deny, {}, "R1", false, "the pairing request changed"},
      {ControlCommand::deny, {}, "R2", true, "denied \u201cBob\u201d"},
      {ControlCommand::deny, {}, "", true, "denied \u201cBob\u201d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(controlCommandName(c.command)) + " " + c.requestId);
    // Both are reset per case, so the counts below belong to this request alone.
    host_.answers_.clear();
    host_.pending_ = HostControl::PendingPairing{"Bob", "111 222", "R2"};
    ControlRequest request{c.command, c.code, ""};
    request.requestId = c.requestId;
    auto reply = handleControlRequest(request, host_);
    EXPECT_EQ(reply.ok, c.answered);
    EXPECT_NE(reply.text.find(c.text), std::string::npos) << reply.text;
    EXPECT_EQ(host_.answers_.size(), c.answered ? 1u : 0u);
    EXPECT_EQ(host_.pending_.has_value(), !c.answered);
    if (!c.answered) {
      EXPECT_EQ(reply.text.find("111"), std::string::npos) << reply.text;  // no code leaks
    }
  }
}

TEST_F(ControlHandlerTest, NothingPendingIsAnErrorForApproveAndDeny) {
  for (auto command : {ControlCommand::approve, ControlCommand::deny}) {
    // Approve is given a code, so that the only reason left to refuse is that nothing is waiting.
    auto reply =
        run(command, command == ControlCommand::approve ? std::optional<std::string>("123456")
                                                        : std::nullopt);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "no pairing request is waiting");
  }
  EXPECT_TRUE(host_.answers_.empty());
}

TEST_F(ControlHandlerTest, StatusDescribesEachStateAndThePendingRequest) {
  const std::vector<std::pair<HostStatus, std::string>> cases = {
      {StatusStarting{}, "starting"},
      {StatusReady{}, "listening on port 7720"},
      {StatusConnected{"Ann\x1b[2J"}, "connected to Ann[2J"},
      {StatusFailed{"Address in use"}, "failed: Address in use"},
  };
  for (const auto& [status, text] : cases) {
    host_.status_ = status;
    auto reply = run(ControlCommand::status);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.text, text);
  }
  host_.status_ = StatusReady{};
  host_.pending_ = HostControl::PendingPairing{"Ann\x1b[2J", "123 456", "R9"};
  auto reply = run(ControlCommand::status);
  EXPECT_EQ(reply.text,
            "listening on port 7720\npairing request from \u201cAnn?[2J\u201d, code 123 456");
  ASSERT_TRUE(reply.pairing);
  // The name is cleaned in the structured pairing as well as in the text; the id and code pass
  // unchanged.
  EXPECT_EQ(*reply.pairing, (ControlPairing{"R9", "Ann?[2J", "123 456"}));
  host_.pending_.reset();
  EXPECT_FALSE(run(ControlCommand::status).pairing);
}

TEST_F(ControlHandlerTest, StatusShowsTheTailnetAddressAndReachFromAnywhere) {
  host_.tailnet_ = "100.101.2.3";
  host_.anywhere_ = HostServer::AnywhereState{true, true, true, std::nullopt, 1, 0};
  EXPECT_EQ(run(ControlCommand::status).text,
            "listening on port 7720\ntailnet address 100.101.2.3\nconnect from anywhere: online "
            "(1 peer link, 0 relays)");
  host_.tailnet_.reset();
  // A service that is not configured leaves the line out of status altogether, although
  // describeAnywhere() has a wording for it.
  host_.anywhere_->configured = false;
  EXPECT_EQ(run(ControlCommand::status).text, "listening on port 7720");
}

TEST_F(ControlHandlerTest, DescribesEachStateOfReachFromAnywhere) {
  using State = HostServer::AnywhereState;
  // The state lists configured, enabled, online, seconds to the next try, peer links and relays.
  // An unconfigured service is reported as such even if enabled. Seconds are rounded up, so 7.2
  // gives 8 and 60.0 stays 60. The counts appear once either is above zero, with the singular for
  // 1.
  const std::vector<std::pair<State, std::string>> cases = {
      {State{false, true, false, std::nullopt, 0, 0},
       "not set up (no rendezvous service is configured)"},
      {State{true, false, false, std::nullopt, 0, 0}, "off"},
      {State{true, true, false, std::nullopt, 0, 0}, "connecting"},
      {State{true, true, false, 7.2, 0, 0}, "offline, next try in 8 s"},
      {State{true, true, false, 60.0, 0, 2}, "offline, next try in 60 s (0 peer links, 2 relays)"},
      {State{true, true, true, std::nullopt, 2, 1}, "online (2 peer links, 1 relay)"},
  };
  for (const auto& [state, text] : cases)
    EXPECT_EQ(describeAnywhere(state), text);
}

TEST_F(ControlHandlerTest, AnywhereSwitchesNudgesAndReports) {
  auto anywhere = [&](AnywhereAction action) {
    ControlRequest r{ControlCommand::anywhere, std::nullopt, ""};
    r.action = action;
    return handleControlRequest(r, host_);
  };
  EXPECT_FALSE(anywhere(AnywhereAction::on).ok) << "a host without a web client";
  host_.anywhere_ = HostServer::AnywhereState{true, false, false, std::nullopt, 0, 0};
  EXPECT_FALSE(anywhere(AnywhereAction::nudge).ok) << "switched off: nothing to nudge";
  EXPECT_EQ(host_.nudges_, 0);
  // The reply goes by the action asked for, since the fake's state still says off.
  EXPECT_EQ(anywhere(AnywhereAction::on).text, "connecting from anywhere is on");
  EXPECT_EQ(anywhere(AnywhereAction::off).text, "connecting from anywhere is off");
  EXPECT_EQ(host_.switched_, (std::vector<bool>{true, false}));
  host_.anywhere_->enabled = true;
  EXPECT_TRUE(anywhere(AnywhereAction::nudge).ok);
  EXPECT_EQ(host_.nudges_, 1);
  EXPECT_EQ(anywhere(AnywhereAction::status).text, "connect from anywhere: connecting");
  // Switching on is still accepted without a service, but the reply says that none is configured.
  host_.anywhere_->configured = false;
  auto on = anywhere(AnywhereAction::on);
  EXPECT_TRUE(on.ok);
  EXPECT_NE(on.text.find("no rendezvous service is configured"), std::string::npos);
}

TEST_F(ControlHandlerTest, DevicesListsEachWithSafeNames) {
  EXPECT_EQ(run(ControlCommand::devices).text, "no paired devices");
  host_.devices_ = {{"ID-1", "Ann\x1b]0;x\x07", {}, 10, 20}, {"ID-2", "Bob", {}, 30, 40}};
  auto reply = run(ControlCommand::devices);
  ASSERT_TRUE(reply.ok);
  ASSERT_EQ(reply.devices.size(), 2u);
  EXPECT_EQ(reply.devices[0].id, "ID-1");
  EXPECT_EQ(reply.devices[1].pairedAt, 30);
  // The first name carries an escape sequence, whose escape byte must not reach the text.
  EXPECT_EQ(reply.text.find('\x1b'), std::string::npos);
  EXPECT_NE(reply.text.find("ID-1"), std::string::npos);
  // The leading line break shows that each device has its own line. The search stops before the
  // date, so its format is left open.
  EXPECT_NE(reply.text.find("\nID-2  \u201cBob\u201d  paired "), std::string::npos) << reply.text;
}

TEST_F(ControlHandlerTest, RemoveOnlyKnownDevices) {
  host_.devices_ = {{"ID-1", "Ann", {}, 0, 0}};
  auto reply = run(ControlCommand::remove, {}, "id-1");  // ids are case-sensitive
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("no paired device has the id id-1"), std::string::npos);
  // An unknown id must be refused before the host is asked to remove anything.
  EXPECT_TRUE(host_.removed_.empty());
  reply = run(ControlCommand::remove, {}, "ID-1");
  EXPECT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(host_.removed_, std::vector<std::string>{"ID-1"});
}

TEST_F(ControlHandlerTest, DisconnectNeedsALiveSession) {
  auto reply = run(ControlCommand::disconnect);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(host_.ended_, 0);
  host_.status_ = StatusConnected{"Ann"};
  reply = run(ControlCommand::disconnect);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "ended the session with Ann");
  EXPECT_EQ(host_.ended_, 1);
}

TEST_F(ControlHandlerTest, SendChecksTheSessionAndEachFileBeforeSending) {
  // An array, not a pointer to the literal, because mkdtemp() writes the final name over the Xs.
  char dir[] = "/tmp/tavlio-send-test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/notes.txt";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  auto send = [&](std::vector<std::string> paths) {
    ControlRequest r;
    r.command = ControlCommand::send;
    r.paths = std::move(paths);
    return handleControlRequest(r, host_);
  };

  auto reply = send({file});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "no phone is connected");

  host_.status_ = StatusConnected{"Ann"};
  // One missing file refuses the whole request, the good one included; sent_ stays empty.
  reply = send({file, std::string(dir) + "/missing.txt"});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("missing.txt"), std::string::npos) << reply.text;
  reply = send({dir});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("not a file"), std::string::npos) << reply.text;
  EXPECT_TRUE(host_.sent_.empty());

  // The same path twice counts as two files and is passed on as given.
  reply = send({file, file});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "sending 2 files to Ann");
  ASSERT_EQ(host_.sent_.size(), 1u);
  EXPECT_EQ(host_.sent_[0], (std::vector<std::string>{file, file}));

  // A host that turns the files down makes the reply a failure too.
  host_.canSend_ = false;
  EXPECT_FALSE(send({file}).ok);
  // The file goes first, since rmdir() removes only an empty directory.
  std::remove(file.c_str());
  rmdir(dir);
}

TEST_F(ControlHandlerTest, CameraActionsReachTheHostOrSayItHasNoCamera) {
  for (CameraControl action : {CameraControl::allow, CameraControl::deny, CameraControl::stop}) {
    ControlRequest r;
    r.command = ControlCommand::camera;
    r.cameraAction = action;
    EXPECT_TRUE(handleControlRequest(r, host_).ok) << cameraControlName(action);
  }
  EXPECT_EQ(host_.camera_, (std::vector<CameraControl>{CameraControl::allow, CameraControl::deny,
                                                       CameraControl::stop}));
  ControlRequest r;
  r.command = ControlCommand::camera;
  r.cameraAction = CameraControl::allow;
  host_.refusal_ = "camera viewing stays off: not in the video group";
  auto reply = handleControlRequest(r, host_);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, host_.refusal_);
  // The refusal is still set, but the fake looks for a camera first, so the answer is the default
  // one.
  host_.hasCamera_ = false;
  reply = handleControlRequest(r, host_);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "this host has no camera");
}

}  // namespace
}  // namespace tavlio
