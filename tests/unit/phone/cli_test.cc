/*
 * Checks the two ends of the command-line phone: the parsing of its arguments into CliOptions, and
 * the summary that SessionTally prints after a session. Parsing yields either a full set of
 * options or an error text that names the culprit. The tally is fed message types with their
 * payloads in order of arrival, counts or decodes them, and gives them back as key and value
 * lines.
 */
#include <gtest/gtest.h>

#include "phone/cli_options.h"
#include "phone/session_tally.h"
#include "protocol/json_codec.h"
#include "protocol/payloads.h"

namespace tavlio {
namespace {

// Taking the vector by value lets tests pass a braced list directly.
Result<CliOptions> parse(std::vector<std::string> args) {
  return parseCommandLine(args);
}

TEST(CommandLine, SessionOptions) {
  // Mixes "--height 844" with "--width=390", as both spellings must work. --sound takes no value,
  // so the --drop-after behind it has to be read as an option of its own.
  auto o =
      parse({"session", "127.0.0.1",    "7720",      "--seconds",  "2.5",         "--record",
             "a.h264",  "--width=390",  "--height",  "844",        "--density",   "3",
             "--fps",   "60",           "--quality", "dataSaver",  "--mode",      "onlyThisScreen",
             "--sound", "--drop-after", "1",         "--identity", "/tmp/id.json"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->command, "session");
  EXPECT_EQ(o->host, "127.0.0.1");
  EXPECT_EQ(o->port, 7720);
  EXPECT_EQ(o->seconds, 2.5);
  EXPECT_EQ(o->recordPath, "a.h264");
  EXPECT_EQ(o->identityPath, "/tmp/id.json");
  EXPECT_EQ(o->config, (SessionConfig{390, 844, 3, 60, PictureQuality::dataSaver, true,
                                      ScreenMode::onlyThisScreen}));
  // Checked before the dereference below, because dropAfter is empty when the option is not given.
  ASSERT_TRUE(o->dropAfter);
  EXPECT_EQ(*o->dropAfter, 1);
}

TEST(CommandLine, PositionalEventsKeepTheirOrder) {
  auto o = parse({"send-input", "h", "1", "{\"text\":{\"_0\":\"a\"}}", "--interval", "0.1",
                  "{\"text\":{\"_0\":\"b\"}}"});
  ASSERT_TRUE(o) << o.error();
  // The option between the two events takes only its own value, 0.1, and does not end the list of
  // positional arguments.
  EXPECT_EQ(o->arguments,
            (std::vector<std::string>{"{\"text\":{\"_0\":\"a\"}}", "{\"text\":{\"_0\":\"b\"}}"}));
  EXPECT_EQ(o->interval, 0.1);
  EXPECT_FALSE(o->dropAfter);
}

TEST(CommandLine, ViaNamesTheHostWithoutAPort) {
  auto o = parse({"ls", "--via", "https://127.0.0.1:8443", "--ca", "/tmp/ca.pem", "Desk",
                  "/home/me", "--json"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->via, "https://127.0.0.1:8443");
  // No --transport was given, so this is the value that applies together with --via.
  EXPECT_EQ(o->transport, "relay");
  EXPECT_EQ(o->caFile, "/tmp/ca.pem");
  EXPECT_EQ(o->host, "Desk");
  // A relay finds the host by name, so no port is read and the field stays 0.
  EXPECT_EQ(o->port, 0);
  // What would be PORT without --via is the command's first argument.
  EXPECT_EQ(o->arguments, std::vector<std::string>{"/home/me"});
  EXPECT_TRUE(o->json);
}

TEST(CommandLine, Help) {
  auto general = parse({"--help"});
  ASSERT_TRUE(general);
  EXPECT_TRUE(general->help);
  EXPECT_TRUE(general->command.empty());
  // Help must win over the check for HOST and PORT, which would otherwise refuse "pair" on its
  // own.
  auto forCommand = parse({"pair", "-h"});
  ASSERT_TRUE(forCommand);
  EXPECT_TRUE(forCommand->help);
  EXPECT_EQ(forCommand->command, "pair");
}

TEST(CommandLine, Errors) {
  // An error only has to contain the mentioned text, so its wording may change as long as it still
  // names the option or argument at fault. The ports include 65536, one more than 16 bits can
  // hold, and 77x, whose leading digits alone would pass.
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{}, "no command"},
      {{"pair", "host"}, "HOST and PORT"},
      {{"pair", "host", "0"}, "PORT"},
      {{"pair", "host", "65536"}, "PORT"},
      {{"pair", "host", "77x"}, "PORT"},
      {{"pair", "", "7720"}, "HOST"},
      {{"session", "h", "1", "--seconds"}, "needs a value"},
      {{"session", "h", "1", "--seconds", "soon"}, "--seconds"},
      {{"session", "h", "1", "--seconds", "-1"}, "--seconds"},
      {{"session", "h", "1", "--width", "nan"}, "--width"},
      {{"session", "h", "1", "--fps", "0"}, "--fps"},
      {{"session", "h", "1", "--quality", "best"}, "--quality"},
      {{"session", "h", "1", "--mode", "side"}, "--mode"},
      {{"session", "h", "1", "--bogus"}, "unknown option --bogus"},
      {{"pair", "h", "1", "--name", ""}, "--name"},
      {{"ls", "--via", "https://r.example"}, "needs HOST"},
      {{"ls", "--via", "wss://r.example", "h"}, "https://"},
      {{"ls", "--via", "https://r.example", "h", "--transport", "pigeon"}, "--transport"},
      {{"ls", "--via", "https://r.example", "h", "--ca", ""}, "--ca"},
  };
  for (const auto& c : cases) {
    auto o = parse(c.args);
    ASSERT_FALSE(o) << ::testing::PrintToString(c.args);
    EXPECT_NE(o.error().find(c.mentions), std::string::npos) << o.error();
  }
}

// Keeps a list per key because a key may occur more than once, as one line is printed for each
// notice. Values under one key stay in the order of lines().
std::map<std::string, std::vector<std::string>> linesByKey(const SessionTally& tally) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [k, v] : tally.lines())
    out[k].push_back(v);
  return out;
}

TEST(SessionTally, CountsWhatArrived) {
  SessionTally tally;
  tally.authorized(Authorized{"HOST-ID", "Desk", true, std::nullopt});
  tally.add(MessageType::streamInfo, encodeRecord(StreamInfo{2560, 1600, 1280, 800, 30, false}));
  tally.add(MessageType::videoFormat, *encodeVideoFormat(Bytes{0x67}, Bytes{0x68}));
  // One keyframe and two deltas: the tally should show 3 frames and 1 keyframe.
  tally.add(MessageType::videoFrame, encodeVideoFrame(true, Bytes{0, 0, 0, 1, 0x65}));
  tally.add(MessageType::videoFrame, encodeVideoFrame(false, Bytes{0, 0, 0, 1, 0x41}));
  tally.add(MessageType::videoFrame, encodeVideoFrame(false, Bytes{0, 0, 0, 1, 0x41}));
  tally.add(MessageType::audioFormat, encodeRecord(AudioFormat{48000, 2}));
  // 960 silent bytes here and 40 in the next chunk add up to the 1000 expected below.
  tally.add(MessageType::audioChunk, Bytes(960, 0));
  // Samples 0x1234 and -32768 (0x8000): the peak is the magnitude of the most negative one.
  Bytes loud(40, 0);
  // Samples are 16 bits with the low byte first, so bytes 10 and 11 give 0x1234 = 4660. The
  // magnitude 32768 does not fit a signed 16-bit value, so the peak must be computed in a wider
  // type.
  loud[10] = 0x34, loud[11] = 0x12, loud[20] = 0x00, loud[21] = 0x80;
  tally.add(MessageType::audioChunk, loud);
  tally.add(MessageType::pong, {});
  tally.add(MessageType::notice,
            encodeRecord(Notice{NoticeKind::accessibilityMissing, "Allow it\nplease"}));
  // Arrives as a notice but cannot be decoded, so it adds to undecodable and not to notices.
  tally.add(MessageType::notice, toBytes("not json"));
  tally.add(MessageType::windowControls, toBytes("{}"));
  tally.add(MessageType::windowControls, toBytes("{}"));
  tally.add(MessageType::clipboard, toBytes("{}"));
  tally.setEnding("goodbye");

  // Indexing a key that was not printed gives an empty list, so a missing line fails its
  // comparison and does not crash the test.
  auto l = linesByKey(tally);
  EXPECT_EQ(l["authorized"], std::vector<std::string>{"true"});
  EXPECT_EQ(l["resumed"], std::vector<std::string>{"true"});
  EXPECT_EQ(l["hostID"], std::vector<std::string>{"HOST-ID"});
  EXPECT_EQ(l["streamInfo"],
            std::vector<std::string>{"2560x1600 pixels, 1280x800 points, 30 fps, shaped false"});
  EXPECT_EQ(l["videoFormat"], std::vector<std::string>{"1"});
  EXPECT_EQ(l["videoFrame"], std::vector<std::string>{"3"});
  EXPECT_EQ(l["keyframes"], std::vector<std::string>{"1"});
  EXPECT_EQ(l["audioFormat"], std::vector<std::string>{"1 (48000 Hz, 2 channels)"});
  EXPECT_EQ(l["audioChunks"], std::vector<std::string>{"2"});
  EXPECT_EQ(l["audioChunkBytes"], std::vector<std::string>{"1000"});
  EXPECT_EQ(l["audioPeak"], std::vector<std::string>{"32768"});
  EXPECT_EQ(l["pong"], std::vector<std::string>{"1"});
  // A counter is printed even when nothing of its kind arrived.
  EXPECT_EQ(l["pointer"], std::vector<std::string>{"0"});
  EXPECT_EQ(l["notices"], std::vector<std::string>{"1"});
  // One line per notice, even when the host's text has a line break.
  EXPECT_EQ(l["notice"], std::vector<std::string>{"accessibilityMissing: Allow it please"});
  // Types without a line of their own are gathered here. clipboard comes first although it arrived
  // last, so the order is not that of arrival.
  EXPECT_EQ(l["other"], std::vector<std::string>{"clipboard=1, windowControls=2"});
  EXPECT_EQ(l["undecodable"], std::vector<std::string>{"1"});
  EXPECT_EQ(l["ended"], std::vector<std::string>{"goodbye"});
}

TEST(SessionTally, EmptySessionSaysSo) {
  SessionTally tally;
  auto l = linesByKey(tally);
  EXPECT_EQ(l["authorized"], std::vector<std::string>{"false"});
  EXPECT_EQ(l["streamInfo"], std::vector<std::string>{"none"});
  EXPECT_EQ(l["other"], std::vector<std::string>{"none"});
  // Uses count() because indexing would insert the key. Without an authorization there is nothing
  // to say about resuming, so the line is left out and not printed as false.
  EXPECT_EQ(l.count("resumed"), 0u);
  // format() puts each pair on a line of its own as key, colon, space and value, with zero
  // counters included.
  EXPECT_EQ(tally.format().find("videoFrame: 0\n") != std::string::npos, true);
}

}  // namespace
}  // namespace tavlio
