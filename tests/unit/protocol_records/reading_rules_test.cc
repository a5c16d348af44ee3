// The strict reading rules, one table of accepted and rejected JSON texts per rule.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

#include "record_text.h"

namespace tavlio {
namespace {

// Holds a bare pointer, so the text must live until expectCases() returns. String literals do, and
// so do temporaries made within the call.
struct Case {
  const char* json;
  bool accepted;
};

// Checks only whether T decodes, not the values it gets; tests that care about values compare them
// separately. A failure prints the offending text.
template <typename T>
void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases)
    EXPECT_EQ(decodeText<T>(c.json).has_value(), c.accepted) << c.json;
}

// Whether a number is an integer depends on its exact decimal value, not on how it is written:
// 2.5e1 is 25 and passes, 25E-1 is 2.5 and fails. Going through a double would get several rows
// wrong, since 1.00000000000000001 rounds to 1.
TEST(RecordReading, IntegerFieldsTakeOnlyExactIntegers) {
  expectCases<ControlPress>({
      {R"({"generation":1,"id":2})", true},
      {R"({"generation":1.5,"id":2})", false},
      {R"({"generation":"1","id":2})", false},
      {R"({"generation":true,"id":2})", false},
      {R"({"generation":null,"id":2})", false},
      {R"({"generation":[1],"id":2})", false},
      {R"({"generation":2.0,"id":2})", true},
      {R"({"generation":1e2,"id":2})", true},
      {R"({"generation":2.5e1,"id":2})", true},
      {R"({"generation":25E-1,"id":2})", false},
      {R"({"generation":1.00000000000000001,"id":2})", false},  // 1.0 as a double
      {R"({"generation":-0.0,"id":2})", true},
      {R"({"generation":1e400,"id":2})", false},
      {R"({"generation":1e-400,"id":2})", false},  // 0 as a double, yet not an integer
      {R"({"generation":-1e-400,"id":2})", false},
      {R"({"generation":0e5,"id":2})", true},
      {R"({"generation":9223372036854775807,"id":-9223372036854775808})", true},
      {R"({"generation":9223372036854775808,"id":2})", false},
      {R"({"generation":-9223372036854775809,"id":2})", false},
      {R"({"generation":9.223372036854775807e18,"id":2})", true},
      {R"({"generation":9.223372036854775808e18,"id":2})", false},
      {R"({"generation":1e19,"id":2})", false},
  });
  // Exact values, not the nearest double.
  EXPECT_EQ(decodeText<ControlPress>(R"({"generation":9007199254740993.0,"id":-0.0})"),
            (ControlPress{9007199254740993, 0}));
  // Both values sit on the edges of the 64-bit range. As a double the first would round up to
  // 2^63, which is out of range, and the second needs its point moved two places to give
  // -9223372036854775808.
  EXPECT_EQ(
      decodeText<ControlPress>(
          R"({"generation":9.223372036854775807e18,"id":-92233720368547758.08e2})"),
      (ControlPress{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}));
}

// A value must fit the field itself, not just 64 bits. 4294967296 is 2^32, whose low 32 bits are
// zero, so narrowing before the range check would accept it as pid 0.
TEST(RecordReading, NarrowIntegerFieldsCheckTheirRange) {
  expectCases<AppActivation>({
      {R"({"pid":2147483647})", true},
      {R"({"pid":2147483648})", false},
      {R"({"pid":-2147483648})", true},
      {R"({"pid":-2147483649})", false},
      {R"({"pid":4294967296})", false},
  });
  // The same limit holds for a field inside an array element.
  expectCases<AppList>({
      {R"([{"pid":2147483647,"name":"a","bundleID":"b","isActive":true}])", true},
      {R"([{"pid":2147483648,"name":"a","bundleID":"b","isActive":true}])", false},
  });
  // keyCode is unsigned with 16 bits, flags unsigned with 64. The upper half of flags lies beyond
  // any signed integer, and the exponent form of the maximum must stay exact as well.
  expectCases<InputEvent>({
      {R"({"key":{"keyCode":65535,"down":true,"flags":0}})", true},
      {R"({"key":{"keyCode":65536,"down":true,"flags":0}})", false},
      {R"({"key":{"keyCode":-1,"down":true,"flags":0}})", false},
      {R"({"key":{"keyCode":0,"down":true,"flags":18446744073709551615}})", true},
      {R"({"key":{"keyCode":0,"down":true,"flags":1.8446744073709551615e19}})", true},
      {R"({"key":{"keyCode":0,"down":true,"flags":18446744073709551616}})", false},
      {R"({"key":{"keyCode":0,"down":true,"flags":-1}})", false},
      {R"({"key":{"keyCode":0,"down":true,"flags":1.5}})", false},
  });
  auto key = decodeText<InputEvent>(
      R"({"key":{"keyCode":65535,"down":false,"flags":18446744073709551615}})");
  ASSERT_TRUE(key.has_value());
  // Acceptance alone wouldn't show a wrapped or rounded value, so the two maxima are compared too.
  EXPECT_EQ(std::get<KeyEvent>(*key),
            (KeyEvent{65535, false, std::numeric_limits<uint64_t>::max()}));
}

// Integers, negative numbers, a subnormal and the lowest finite double all pass; large integers
// may be rounded here. NaN and Infinity aren't JSON numbers, and a missing coordinate isn't read
// as zero.
TEST(RecordReading, DoubleFieldsTakeAnyNumber) {
  expectCases<PointerState>({
      {R"({"x":0.5,"y":1})", true},
      {R"({"x":-3,"y":18446744073709551615})", true},
      {R"({"x":1e-320,"y":-1.7976931348623157e308})", true},
      {R"({"x":"0.5","y":1})", false},
      {R"({"x":true,"y":1})", false},
      {R"({"x":null,"y":1})", false},
      {R"({"x":0.5})", false},
      {R"({"x":NaN,"y":1})", false},
      {R"({"x":Infinity,"y":1})", false},
  });
  EXPECT_EQ(decodeText<PointerState>(R"({"x":-3,"y":2.5e0})"), (PointerState{-3.0, 2.5}));
}

// Nothing is converted between types: 0 and 1 aren't booleans, "true" is a string, and a number
// isn't turned into text.
TEST(RecordReading, BoolAndStringFieldsRejectOtherTypes) {
  expectCases<ClipboardItem>({
      {R"({"text":"a","pasteNow":true})", true},
      {R"({"text":"a","pasteNow":0})", false},
      {R"({"text":"a","pasteNow":1})", false},
      {R"({"text":"a","pasteNow":"true"})", false},
      {R"({"text":1,"pasteNow":true})", false},
      {R"({"text":null,"pasteNow":true})", false},
      {R"({"text":["a"],"pasteNow":true})", false},
      {R"({"pasteNow":true})", false},
  });
}

// An optional field may be missing or null, but if it has a value, the type is checked as strictly
// as for a required one.
TEST(RecordReading, OptionalFieldsAcceptAbsentAndNull) {
  expectCases<Authorized>({
      {R"({"hostID":"H","hostName":"Mac","resumed":false})", true},
      {R"({"hostID":"H","hostName":"Mac","resumed":false,"tailnetAddress":null})", true},
      {R"({"hostID":"H","hostName":"Mac","resumed":false,"tailnetAddress":"100.64.0.1"})", true},
      {R"({"hostID":"H","hostName":"Mac","resumed":false,"tailnetAddress":5})", false},
  });
  // A battery of 50.5 is refused because the optional field holds an integer.
  expectCases<MacStatus>({
      {R"({"onPower":true,"lidClosed":false,"lidMode":false,"tooWarm":false,"sleepsAt":0,"warnsAt":0})",
       true},
      {R"({"battery":null,"onPower":true,"lidClosed":false,"lidMode":false,"tooWarm":false,"sleepsAt":0,"warnsAt":0,"wakeAddress":null,"lanAddress":null})",
       true},
      {R"({"battery":50.5,"onPower":true,"lidClosed":false,"lidMode":false,"tooWarm":false,"sleepsAt":0,"warnsAt":0})",
       false},
  });
  // The modification time is a plain number, so a date written as text is refused.
  expectCases<FolderEntry>({
      {R"({"name":"a","path":"/a","isFolder":false,"size":1})", true},
      {R"({"name":"a","path":"/a","isFolder":false,"size":1,"modified":null})", true},
      {R"({"name":"a","path":"/a","isFolder":false,"size":1,"modified":0})", true},
      {R"({"name":"a","path":"/a","isFolder":false,"size":1,"modified":"2001-01-01"})", false},
  });
  auto withNull = decodeText<Authorized>(
      R"({"hostID":"H","hostName":"Mac","resumed":true,"tailnetAddress":null})");
  ASSERT_TRUE(withNull.has_value());
  // Null decodes to the same empty optional as a missing key, so the two can't be told apart
  // afterwards.
  EXPECT_EQ(withNull->tailnetAddress, std::nullopt);
  auto entry = decodeText<FolderEntry>(
      R"({"name":"a","path":"/a","isFolder":false,"size":1,"modified":31.25})");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->modified, 31.25);
}

TEST(RecordReading, RequiredKeysMustAllBePresent) {
  const char* full =
      R"({"widthPoints":393,"heightPoints":852,"density":3,"maxFramesPerSecond":60,"quality":"automatic","soundOnPhone":false,"screenMode":"beside"})";
  // The complete text must decode first; otherwise the refusals below could have some other cause.
  EXPECT_EQ(decodeText<SessionConfig>(full),
            (SessionConfig{393, 852, 3, 60, PictureQuality::automatic, false, ScreenMode::beside}));
  for (const char* key : {"widthPoints", "heightPoints", "density", "maxFramesPerSecond", "quality",
                          "soundOnPhone", "screenMode"}) {
    // Parsed afresh for every key, so exactly one is missing each time.
    auto value = nlohmann::json::parse(full);
    value.erase(key);
    EXPECT_FALSE(decodeText<SessionConfig>(value.dump()).has_value()) << "without " << key;
  }
}

// Extra keys are skipped at the top level, whatever they contain, and inside array elements, so a
// peer may add fields without breaking this reader.
TEST(RecordReading, UnknownKeysAreIgnoredAtEveryLevel) {
  EXPECT_EQ(
      decodeText<WindowControls>(
          R"({"future":{"deep":[1,{"x":null}]},"generation":4,"controls":[{"id":1,"kind":"close","x":0,"y":0,"width":1,"height":1,"extra":"y"}]})"),
      (WindowControls{4, {{1, "close", 0, 0, 1, 1}}}));
  // An extra field beside "_0" is harmless. A second key next to the case name would not be, since
  // the envelope takes exactly one.
  EXPECT_EQ(decodeText<InputEvent>(R"({"text":{"_0":"hi","_1":"ignored"}})"),
            InputEvent(TextEvent{"hi"}));
}

TEST(RecordReading, EnumerationsTakeOnlyTheirCaseNames) {
  // Left open on purpose: it ends in a comma, and each row adds the remaining fields and the
  // closing brace.
  const char* base =
      R"({"widthPoints":1,"heightPoints":1,"density":1,"maxFramesPerSecond":1,"soundOnPhone":false,)";
  // The joined strings are temporaries, but they live until the end of the whole call, so the
  // pointers from c_str() stay valid while the rows are read.
  expectCases<SessionConfig>({
      {(std::string(base) + R"("quality":"sharper","screenMode":"mirror"})").c_str(), true},
      {(std::string(base) + R"("quality":"sharper","screenMode":"Mirror"})").c_str(), false},
      {(std::string(base) + R"("quality":"best","screenMode":"mirror"})").c_str(), false},
      {(std::string(base) + R"("quality":0,"screenMode":"mirror"})").c_str(), false},
  });
  expectCases<Notice>({{R"({"kind":"fileSaved","message":"m"})", true},
                       {R"({"kind":"warning","message":"m"})", false}});
  // An empty string is not a default state; it is refused like any other unknown name.
  expectCases<CameraStatus>({{R"({"state":"noCamera"})", true}, {R"({"state":""})", false}});
  // "busy" is the start of a valid name, which shows that names are matched whole.
  expectCases<HandshakeFailure>(
      {{R"({"reason":"busyPairing"})", true}, {R"({"reason":"busy"})", false}});
}

// One byte array has exactly one accepted spelling. "AA==" is a single zero byte, while "AB=="
// sets a bit that the decoded byte has no room for. Missing padding, spaces and line breaks are
// refused, yet an empty string is a valid empty array.
TEST(RecordReading, BytesMustBeStandardPaddedBase64) {
  expectCases<ClientProof>({
      {R"({"signature":"AAEC"})", true},
      {R"({"signature":""})", true},
      {R"({"signature":"AAE="})", true},
      {R"({"signature":"AAE"})", false},
      {R"({"signature":"AA=="})", true},
      {R"({"signature":"AB=="})", false},  // stray bits
      {R"({"signature":"-_8="})", false},  // URL alphabet
      {R"({"signature":"AA EC"})", false},
      {R"({"signature":"AAEC\n"})", false},
      {R"({"signature":[0,1,2]})", false},
  });
  // Uses both characters that the URL alphabet replaces: the sextets 62, 63 and 60 give the bytes
  // FB FF, with two zero bits left over.
  EXPECT_EQ(decodeText<ClientProof>(R"({"signature":"+/8="})"), (ClientProof{{0xfb, 0xff}}));
  // Key lengths are the handshake's concern, not the codec's.
  EXPECT_TRUE(
      decodeText<ClientHandshake>(
          R"({"protocolVersion":2,"deviceID":"d","deviceName":"n","identityKey":"AA==","ephemeralKey":""})")
          .has_value());
}

// Letter case doesn't matter, but the shape does: hyphens are required, braces aren't allowed, and
// the final "g" isn't a hex digit.
TEST(RecordReading, UuidsInEitherCase) {
  Uuid id = *Uuid::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  EXPECT_EQ(decodeText<FileEnd>(R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})"), FileEnd{id});
  EXPECT_EQ(decodeText<FileEnd>(R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"})"), FileEnd{id});
  expectCases<FileEnd>({
      {R"({"id":"6ba7b8109dad11d180b400c04fd430c8"})", false},
      {R"({"id":"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"})", false},
      {R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430cg"})", false},
      {R"({"id":42})", false},
  });
}

// The text must be one JSON value of the expected kind with nothing but whitespace around it.
// Trailing commas, comments, single quotes and a second value are all refused.
TEST(RecordReading, TopLevelShapeAndJsonSyntax) {
  expectCases<FolderRequest>({
      {R"({"path":"/"})", true},
      {" \n{\"path\":\"/\"}\t ", true},
      {R"([{"path":"/"}])", false},
      {R"("path")", false},
      {"null", false},
      {"", false},
      {R"({"path":"/"} x)", false},
      {R"({"path":"/"}{})", false},
      {R"({"path":"/",})", false},
      {R"({'path':'/'})", false},
      {R"({"path":"/"/*c*/})", false},
  });
  // This record is an array at the top level, so an empty array is a valid list and an empty
  // object is not.
  expectCases<AppList>({{"[]", true}, {"{}", false}, {R"([{"pid":1}])", false}, {"[null]", false}});
  // A default view has no bytes and a null pointer; decoding must give an empty result without
  // reading from it.
  EXPECT_FALSE(decodeRecord<FolderRequest>(ByteView()).has_value());
}

TEST(RecordReading, StringEscapesAndUtf8) {
  // JSON allows a slash to be escaped, so "\/" and "/" decode to the same path.
  EXPECT_EQ(decodeText<FolderRequest>(R"({"path":"\/Users\/ana"})"), FolderRequest{"/Users/ana"});
  EXPECT_EQ(decodeText<FolderRequest>(R"({"path":"caf\u00e9 \ud83d\ude00"})"),
            FolderRequest{"café 😀"});
  EXPECT_EQ(decodeText<FolderRequest>("{\"path\":\"caf\xc3\xa9\"}"), FolderRequest{"café"});
  // Invalid UTF-8 is refused, not replaced. The tab row uses an ordinary literal, so a real tab
  // byte reaches the parser, while the raw literal with \x41 passes a backslash and an x, which
  // JSON doesn't know as an escape.
  expectCases<FolderRequest>({
      {"{\"path\":\"a\xff\"}", false},         // not UTF-8
      {"{\"path\":\"\xc0\xaf\"}", false},      // overlong "/"
      {"{\"path\":\"\xed\xa0\x80\"}", false},  // encoded surrogate
      {"{\"path\":\"\xe2\x82\"}", false},      // truncated sequence
      {R"({"path":"\ud800"})", false},         // lone surrogate escape
      {R"({"path":"\x41"})", false},
      {"{\"path\":\"tab\there\"}", false},  // raw control character
  });
}

TEST(RecordReading, DeepNestingInAnUnknownKeyIsHarmless) {
  // Hostile nesting must neither overflow the stack while parsing nor while freeing; beyond the
  // depth limit it makes the payload undecodable, within it an unknown key is still ignored.
  constexpr size_t kDepth = 200'000;
  // Puts balanced arrays under the unknown key "x". Without the final brace the outer object stays
  // open, so the failure can show up only at the very end of the text.
  auto withNesting = [](size_t depth, bool terminated) {
    std::string text = R"({"path":"/","x":)";
    text.append(depth, '[');
    text.append(depth, ']');
    if (terminated)
      text.append("}");
    return decodeText<FolderRequest>(text);
  };
  // Both forms are far past the limit and must come back as an ordinary refusal, whether or not
  // the text is complete.
  EXPECT_FALSE(withNesting(kDepth, true).has_value());
  EXPECT_FALSE(withNesting(kDepth, false).has_value());
  // The outer object is a level of its own, so kMaxJsonDepth - 1 arrays inside it reach the limit
  // exactly.
  EXPECT_EQ(withNesting(kMaxJsonDepth - 1, true), FolderRequest{"/"});
}

// One bad element refuses the whole record; it isn't dropped from the list. An object or null in
// place of the array is refused as well.
TEST(RecordReading, ArraysRejectABadElement) {
  expectCases<AppActions>({
      {R"({"app":"A","generation":1,"actions":[{"index":0,"title":"t","menu":"m","shortcut":""}]})",
       true},
      {R"({"app":"A","generation":1,"actions":[{"index":0,"title":"t","menu":"m","shortcut":""},{"index":1}]})",
       false},
      {R"({"app":"A","generation":1,"actions":{"index":0}})", false},
      {R"({"app":"A","generation":1,"actions":null})", false},
  });
  // An empty list is fine, but the rules for types reach into the entries: isFolder must be a
  // boolean there too.
  expectCases<FolderListing>({
      {R"({"path":"/","name":"/","entries":[]})", true},
      {R"({"path":"/","name":"/","entries":[{"name":"a","path":"/a","isFolder":1,"size":0}]})",
       false},
  });
}

TEST(RecordReading, DeepAndLargeTextsAreRefused) {
  // The record's own values (object, text, pasteNow, extra) count as four.
  auto withExtra = [](const std::string& extra) {
    // The key "extra" is unknown to the record, so its content is never stored, but it still
    // counts towards the limits on depth and on values.
    return decodeRecord<ClipboardItem>(
        toBytes(R"({"text":"x","pasteNow":false,"extra":)" + extra + "}"));
  };
  // nested(2) gives "[[]]".
  auto nested = [](size_t arrays) { return std::string(arrays, '[') + std::string(arrays, ']'); };
  // arrayOf("0", 3) gives "[0,0,0]", which adds three values on top of the array itself.
  auto arrayOf = [](const std::string& item, size_t n) {
    std::string text = "[";
    for (size_t i = 0; i < n; ++i)
      text += (i ? "," : "") + item;
    return text + "]";
  };
  // objectOf(2) gives {"0":0,"1":0}; the keys are all different, so none can replace another and
  // lower the count.
  auto objectOf = [](size_t n) {
    std::string text = "{";
    for (size_t i = 0; i < n; ++i)
      text += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
    return text + "}";
  };
  struct Row {
    const char* name;
    std::string extra;
    bool decodes;
  };
  // The rows come in pairs around each limit. With kMaxJsonValues - 4 items, the four values of
  // the record bring the total to the limit exactly, and one more item is refused. Empty
  // containers count as values, and so do object members.
  const Row rows[] = {
      {"nested to the depth limit", nested(kMaxJsonDepth - 1), true},
      {"one level deeper", nested(kMaxJsonDepth), false},
      {"far deeper", nested(100000), false},
      {"values up to the limit", arrayOf("0", kMaxJsonValues - 4), true},
      {"one value more", arrayOf("0", kMaxJsonValues - 3), false},
      {"too many empty objects", arrayOf("{}", kMaxJsonValues), false},
      {"an object with too many keys", objectOf(kMaxJsonValues), false},
  };
  for (const auto& row : rows) {
    // Names the row in a failure message, as the texts themselves are too long to print.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(withExtra(row.extra).has_value(), row.decodes);
  }
}

}  // namespace
}  // namespace tavlio
