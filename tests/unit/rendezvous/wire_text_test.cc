// The texts the service reads from outside: request targets, signals, published phone lists and
// Redis replies.
#include <gtest/gtest.h>

#include <cstring>

#include "base/base64.h"
#include "rendezvous/published_phones.h"
#include "rendezvous/resp.h"
#include "rendezvous/signal_text.h"
#include "rendezvous/web.h"

namespace tavlio::rendezvous {
namespace {

TEST(ParseTargetTest, PathAndQueryDecoded) {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  // %2F becomes a slash and + a space, a name without = gets an empty value, and the empty piece
  // between && gives no item.
  ASSERT_TRUE(parseTarget("/v1/ice?room=ab%2Fc&pk=x+y&flag&&ts=", &path, &query));
  EXPECT_EQ(path, "/v1/ice");
  EXPECT_EQ(query, (std::vector<std::pair<std::string, std::string>>{
                       {"room", "ab/c"}, {"pk", "x y"}, {"flag", ""}, {"ts", ""}}));
  // The same path and query are passed again: nothing from the first call may remain in them.
  ASSERT_TRUE(parseTarget("/a%20b", &path, &query));
  EXPECT_EQ(path, "/a b");
  EXPECT_TRUE(query.empty());
  // Refused are targets without a leading slash, escapes that are cut short or not hexadecimal,
  // and an encoded NUL.
  for (const char* bad : {"", "v1/ice", "http://x/v1", "/%", "/%4", "/%zz", "/a%00b", "/?k=%0"})
    EXPECT_FALSE(parseTarget(bad, &path, &query)) << bad;
}

// A field of the wrong kind counts as absent, except type: without a text there the whole parse
// fails. x is unknown, so encode leaves it out.
TEST(SignalTextTest, KnownFieldsOnlyWrongKindsAbsent) {
  auto s = SignalText::parse(
      R"({"type":"candidate","peer":7,"candidate":"c","sdpMid":null,"sdpMLineIndex":2,"x":1})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->type, "candidate");
  EXPECT_FALSE(s->peer);
  EXPECT_FALSE(s->sdpMid);
  EXPECT_EQ(s->sdpMLineIndex, 2);
  EXPECT_EQ(s->encode(), R"({"candidate":"c","sdpMLineIndex":2,"type":"candidate"})");
  EXPECT_FALSE(SignalText::parse(R"({"type":3})"));
  EXPECT_FALSE(SignalText::parse("{}"));
  EXPECT_FALSE(SignalText::parse("[1]"));
  EXPECT_FALSE(SignalText::parse("pong"));
  // 4294967296 is 2^32, too large for 32 bits: the field is dropped but the signal still parses.
  EXPECT_FALSE(SignalText::parse(R"({"type":"c","sdpMLineIndex":4294967296})")->sdpMLineIndex);
}

// At time 1000 the requested end of 99999 is cut to 1000 + kMaxPairingWindow. An unlisted key is
// allowed at 1500, while the window is open, and refused at 1600; the listed key is still allowed
// at 2000.
TEST(PublishedPhonesTest, BodyChecksAndWindowCut) {
  std::string key = base64UrlEncode(Bytes(32, 9));
  auto ok =
      PublishedPhones::fromBody(R"({"phones":[")" + key + R"("],"pairingUntil":99999})", 1000);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->allows(key, 2000));
  EXPECT_EQ(ok->pairingUntil, 1000 + PublishedPhones::kMaxPairingWindow);
  EXPECT_TRUE(ok->allows(base64UrlEncode(Bytes(32, 1)), 1500));
  EXPECT_FALSE(ok->allows(base64UrlEncode(Bytes(32, 1)), 1600));
  auto again = PublishedPhones::fromStored(ok->stored());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->keys, ok->keys);
  EXPECT_EQ(again->pairingUntil, ok->pairingUntil);
  std::string many = R"({"phones":[)";
  // The <= makes one entry more than kMaxPhones.
  for (size_t i = 0; i <= PublishedPhones::kMaxPhones; ++i)
    many += (i ? ",\"" : "\"") + key + "\"";
  many += "]}";
  for (const std::string& bad :
       {std::string("{}"), std::string(R"({"phones":"x"})"), std::string(R"({"phones":[1]})"),
        std::string(R"({"phones":["AAAA"]})"),
        R"({"phones":[")" + base64UrlEncode(Bytes(33, 1)) + R"("]})",
        std::string(R"({"phones":[],"pairingUntil":"soon"})"), many})
    EXPECT_FALSE(PublishedPhones::fromBody(bad, 1000)) << bad.substr(0, 60);
}

TEST(RespTest, RepliesParseWhateverWayTheBytesArrive) {
  std::string stream =
      "+OK\r\n$-1\r\n:42\r\n-ERR no\r\n$5\r\na\r\nbc\r\n"
      "*3\r\n$7\r\nmessage\r\n$2\r\nch\r\n$0\r\n\r\n";
  // Fed all at once and one byte at a time, the same values come out.
  for (size_t step : {stream.size(), size_t(1), size_t(3)}) {
    RespParser parser;
    std::vector<RespValue> values;
    for (size_t i = 0; i < stream.size(); i += step) {
      parser.feed(stream.data() + i, std::min(step, stream.size() - i));
      // next() gives nothing both when bytes are still missing and after a failure, so failed()
      // has to be checked as well.
      while (auto v = parser.next())
        values.push_back(*v);
    }
    ASSERT_EQ(values.size(), 6u) << step;
    EXPECT_EQ(values[0].kind, RespValue::Kind::simple);
    EXPECT_EQ(values[1].kind, RespValue::Kind::nil);
    EXPECT_EQ(values[2].integer, 42);
    EXPECT_EQ(values[3].kind, RespValue::Kind::error);
    // The announced length of 5 decides where the text ends, so the CR LF inside it is data.
    EXPECT_EQ(values[4].text, "a\r\nbc");
    ASSERT_EQ(values[5].items.size(), 3u);
    EXPECT_EQ(values[5].items[1].text, "ch");
    EXPECT_EQ(values[5].items[2].text, "");
    EXPECT_FALSE(parser.failed());
  }
  // In turn: an unknown type byte, four bytes where three were announced, a value that is no
  // number, too large an array count, and a minus without digits.
  for (const char* bad : {"?x\r\n", "$3\r\nabcd\r\n", ":x\r\n", "*99999999\r\n", "$-\r\n"}) {
    RespParser parser;
    parser.feed(bad, std::strlen(bad));
    EXPECT_FALSE(parser.next()) << bad;
    EXPECT_TRUE(parser.failed()) << bad;
  }
  // Both strings with a zero byte are built with an explicit length, since a plain literal would
  // be cut off at that byte.
  EXPECT_EQ(respCommand({"SET", "k", std::string("a\0b", 3)}),
            std::string("*3\r\n$3\r\nSET\r\n$1\r\nk\r\n$3\r\na\0b\r\n", 29));
}

}  // namespace
}  // namespace tavlio::rendezvous
