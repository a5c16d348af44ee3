// The exact bytes the host writes: compact, optionals left out, canonical UUIDs and Base64, and an
// empty payload for a record that cannot be written.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "record_text.h"

namespace tavlio {
namespace {

// Compares encoded records with literal JSON text, so a change in spacing, key order or number
// form fails here even where the record would still decode. Most checks go through encodeText,
// while those for values that cannot be written call encodeRecord and look for an empty payload.
// Keys are expected in alphabetical order, whatever the order of the members in the record.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RecordWriting, CompactWithAbsentOptionalsLeftOut) {
  EXPECT_EQ(encodeText(Authorized{"H1", "Mac", false, std::nullopt}),
            R"({"hostID":"H1","hostName":"Mac","resumed":false})");
  EXPECT_EQ(encodeText(Authorized{"H1", "Mac", true, "100.64.0.7"}),
            R"({"hostID":"H1","hostName":"Mac","resumed":true,"tailnetAddress":"100.64.0.7"})");
  EXPECT_EQ(encodeText(FolderEntry{"a", "/a", false, 3, std::nullopt}),
            R"({"isFolder":false,"name":"a","path":"/a","size":3})");
  // Only nullopt removes a key; false, 0 and -1 are values and are still written.
  EXPECT_EQ(
      encodeText(
          MacStatus{std::nullopt, true, false, false, false, 0, -1, std::nullopt, "10.0.0.2"}),
      R"({"lanAddress":"10.0.0.2","lidClosed":false,"lidMode":false,"onPower":true,"sleepsAt":0,"tooWarm":false,"warnsAt":-1})");
  EXPECT_EQ(encodeText(CameraStatus{CameraState::live, std::nullopt}), R"({"state":"live"})");
  // The list is a bare array with no object around it, so an empty one is still two bytes.
  EXPECT_EQ(encodeText(AppList{}), "[]");
  EXPECT_EQ(encodeText(AppList{{7, "A", "b", std::nullopt, true}}),
            R"([{"bundleID":"b","isActive":true,"name":"A","pid":7}])");
}

TEST(RecordWriting, DatesAreSecondsSince2001) {
  // Zero is the reference moment itself, so the key must be there; treating 0.0 as no date would
  // lose it.
  std::string text = encodeText(FolderEntry{"a", "/a", true, 0, 0.0});
  auto value = nlohmann::json::parse(text);
  ASSERT_TRUE(value.contains("modified"));
  EXPECT_TRUE(value["modified"].is_number());
  EXPECT_EQ(value["modified"].get<double>(), 0.0);
  EXPECT_EQ(decodeText<FolderEntry>(text)->modified, 0.0);
  EXPECT_EQ(nlohmann::json::parse(encodeText(FolderEntry{"a", "/a", true, 0, 1.25}))["modified"],
            1.25);
}

TEST(RecordWriting, ValueFormats) {
  // Parsed from lower case but written in upper case, so the output does not depend on how the id
  // was spelled.
  Uuid id = *Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(encodeText(FileOffer{id, "f.txt", 12}),
            R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","name":"f.txt","size":12})");
  // The bits of fb ff split into 62, 63 and 60, which are "+", "/" and "8", and one "=" pads the
  // group. This pins the standard alphabet, not the URL one.
  EXPECT_EQ(encodeText(ClientProof{{0xfb, 0xff}}), R"({"signature":"+/8="})");
  EXPECT_EQ(encodeText(ClientProof{{}}), R"({"signature":""})");
  EXPECT_EQ(encodeText(ControlPress{std::numeric_limits<int64_t>::min(), 2}),
            R"({"generation":-9223372036854775808,"id":2})");
  EXPECT_EQ(encodeText(FolderRequest{"/a/b \"c\"\n"}), R"({"path":"/a/b \"c\"\n"})");
  EXPECT_EQ(encodeText(HandshakeFailure{HandshakeFailureReason::pairNearbyFirst}),
            R"({"reason":"pairNearbyFirst"})");
  // A whole double keeps its ".0", so 1 is written as 1.0.
  EXPECT_EQ(encodeText(PointerState{0.5, 1}), R"({"x":0.5,"y":1.0})");
}

TEST(RecordWriting, NonFiniteDoubleGivesAnEmptyPayload) {
  // JSON has no form for NaN or infinity, so one such member empties the whole payload instead of
  // being left out or written as null.
  EXPECT_TRUE(encodeRecord(PointerState{kNaN, 0}).empty());
  EXPECT_TRUE(encodeRecord(SessionConfig{kInf, 1, 1, 60, {}, false, {}}).empty());
  EXPECT_TRUE(encodeRecord(SessionConfig{1, 1, -kInf, 60, {}, false, {}}).empty());
  EXPECT_TRUE(encodeRecord(FolderEntry{"a", "/a", false, 0, kNaN}).empty());
  // The bad value sits in the second list element, yet the first control is not written either.
  EXPECT_TRUE(
      encodeRecord(WindowControls{1, {{1, "close", 0, 0, 1, 1}, {2, "zoom", 0, kInf, 1, 1}}})
          .empty());
  EXPECT_TRUE(encodeRecord(InputEvent(WindowMove{1, 1, kNaN})).empty());
  // A finite neighbour still encodes.
  EXPECT_FALSE(encodeRecord(PointerState{std::numeric_limits<double>::max(), 0}).empty());
}

TEST(RecordWriting, InvalidUtf8IsReplacedNotDropped) {
  // A file name that is not UTF-8 still produces a listing; the bad byte becomes U+FFFD.
  std::string text =
      encodeText(FolderRequest{"/tmp/a\xff"
                               "b"});
  // The literals are split before "b" because a hex escape takes in every hex digit that follows
  // it. The bytes ef bf bd are U+FFFD in UTF-8.
  EXPECT_EQ(text,
            "{\"path\":\"/tmp/a\xef\xbf\xbd"
            "b\"}");
  // Decoding returns the replacement character and not the original byte, so such a path does not
  // survive a round trip.
  EXPECT_EQ(decodeText<FolderRequest>(text), FolderRequest{"/tmp/a\xef\xbf\xbd"
                                                           "b"});
}

}  // namespace
}  // namespace tavlio
