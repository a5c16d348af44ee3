// InputEvent: one key naming the case, its value the case's fields.
#include <gtest/gtest.h>

#include "record_text.h"

namespace tavlio {
namespace {

// Covers decoding from hand-written JSON and a round trip through the encoder, so a field name
// that is wrong in both directions still fails against the literal text.
TEST(InputEventCodec, EveryCaseReadsFromItsWireShape) {
  struct Case {
    const char* json;
    InputEvent event;
  } cases[] = {
      {R"({"moveRelative":{"dx":1.5,"dy":-2}})", MoveRelative{1.5, -2}},
      {R"({"moveAbsolute":{"x":0.25,"y":0.75}})", MoveAbsolute{0.25, 0.75}},
      {R"({"button":{"button":1,"down":true,"clickCount":2}})", ButtonEvent{1, true, 2}},
      {R"({"scroll":{"dx":0,"dy":-10.5}})", ScrollEvent{0, -10.5}},
      {R"({"scrollGesture":{"dx":1,"dy":2,"phase":3}})", ScrollGesture{1, 2, 3}},
      {R"({"key":{"keyCode":0,"down":true,"flags":0}})", KeyEvent{0, true, 0}},
      {R"({"text":{"_0":"hello"}})", TextEvent{"hello"}},
      {R"({"gesture":{"_0":"missionControl"}})", GestureEvent{MacGesture::missionControl}},
      {R"({"gesture":{"_0":"brightnessDown"}})", GestureEvent{MacGesture::brightnessDown}},
      {R"({"windowGrab":{"x":0.1,"y":0.2}})", WindowGrab{0.1, 0.2}},
      {R"({"windowMove":{"dx":3,"dy":4,"scale":1.5}})", WindowMove{3, 4, 1.5}},
      {R"({"windowRelease":{"snap":"left"}})", WindowRelease{"left"}},
      {R"({"windowArrange":{"snap":"full"}})", WindowArrange{"full"}},
      {R"({"probe":{"x":0.5,"y":0.5,"id":77}})", ProbeEvent{0.5, 0.5, 77}},
  };
  // The comparison covers which case the event holds as well as its fields, so a right value in
  // the wrong case fails.
  for (const Case& c : cases) {
    std::optional<InputEvent> got = decodeText<InputEvent>(c.json);
    ASSERT_TRUE(got.has_value()) << c.json;
    EXPECT_TRUE(*got == c.event) << c.json;
    // Compares events and not texts, because the encoder may order keys differently: the key row
    // starts with keyCode, while the written form starts with down.
    EXPECT_EQ(decodeText<InputEvent>(encodeText(c.event)), c.event) << c.json;
  }
}

// Pins the exact output: no spaces, and the fields in alphabetical order whatever their order in
// the struct.
TEST(InputEventCodec, WritesOneKeyWithTheCaseName) {
  EXPECT_EQ(encodeText(InputEvent(KeyEvent{0, true, 0})),
            R"({"key":{"down":true,"flags":0,"keyCode":0}})");
  EXPECT_EQ(encodeText(InputEvent(TextEvent{"hello"})), R"({"text":{"_0":"hello"}})");
  EXPECT_EQ(encodeText(InputEvent(GestureEvent{MacGesture::lockMac})),
            R"({"gesture":{"_0":"lockMac"}})");
  EXPECT_EQ(encodeText(InputEvent(ButtonEvent{0, false, 1})),
            R"({"button":{"button":0,"clickCount":1,"down":false}})");
  // Both numbers are the largest their fields hold. The flags value, 2^64 - 1, doesn't fit a
  // signed 64-bit integer and must be written in full, neither as -1 nor rounded through a double.
  EXPECT_EQ(encodeText(InputEvent(KeyEvent{65535, false, UINT64_MAX})),
            R"({"key":{"down":false,"flags":18446744073709551615,"keyCode":65535}})");
}

// An envelope must be an object with exactly one known case name, whose value is an object with
// every required field of the right type. There is no conversion: 1 isn't true, and 1.5 isn't a
// button number.
TEST(InputEventCodec, RejectsMalformedEnvelopes) {
  for (const char* bad : {
           R"({"text":{"_0":"a"},"key":{"keyCode":0,"down":true,"flags":0}})",  // two cases
           R"({})",
           R"({"tap":{"x":0,"y":0}})",  // unknown case
           R"({"Text":{"_0":"a"}})",    // case names are exact
           R"({"text":"a"})",           // value must be an object
           R"({"text":{"text":"a"}})",  // unnamed value uses "_0"
           R"({"text":{"_0":null}})",
           R"({"gesture":{"_0":"fly"}})",
           R"({"key":{"keyCode":0,"down":1,"flags":0}})",
           R"({"button":{"button":1.5,"down":true,"clickCount":1}})",
           R"({"windowMove":{"dx":1,"dy":2}})",  // missing scale
           R"([{"text":{"_0":"a"}}])",
           R"({"text":{"_0":"a"}} {"text":{"_0":"b"}})",
       }) {
    // Printing the text on failure tells which row was accepted.
    EXPECT_FALSE(decodeText<InputEvent>(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tavlio
