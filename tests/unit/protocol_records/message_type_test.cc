// The wire byte of every message type, and that every other byte is unknown.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/message_type.h"

namespace tavlio {
namespace {

// These bytes are the wire format, so the numbers are written out here instead of being taken from
// the enum. Renumbering a type then fails the test.
TEST(MessageTypeByte, CatalogueValues) {
  const std::pair<const char*, int> catalogue[] = {
      {"clientHello", 1},
      {"hostHello", 2},
      {"clientProof", 3},
      {"handshakeFailed", 4},
      {"sealed", 127},
      {"sessionConfig", 16},
      {"input", 17},
      {"ping", 18},
      {"requestKeyframe", 19},
      {"requestApps", 48},
      {"activateApp", 49},
      {"bringWindowsHere", 50},
      {"performAppAction", 51},
      {"pressControl", 52},
      {"requestScreenshot", 53},
      {"listFolder", 54},
      {"requestFile", 55},
      {"cameraStart", 56},
      {"cameraStop", 57},
      {"cameraKeyframe", 58},
      {"cameraPhoto", 59},
      {"clipboard", 20},
      {"goodbye", 21},
      {"fileOffer", 32},
      {"fileChunk", 33},
      {"fileEnd", 34},
      {"authorized", 64},
      {"streamInfo", 65},
      {"videoFormat", 66},
      {"videoFrame", 67},
      {"audioFormat", 68},
      {"audioChunk", 69},
      {"pong", 70},
      {"appList", 71},
      {"notice", 72},
      {"pointer", 73},
      {"textFocus", 74},
      {"probeResult", 75},
      {"appActions", 76},
      {"macAlert", 77},
      {"windowControls", 78},
      {"macStatus", 79},
      {"folderListing", 80},
      {"cameraStatus", 81},
      {"cameraFormat", 82},
      {"cameraFrame", 83},
      {"cameraMotion", 84},
  };
  // Ties the table to the declared count: a type counted there but not listed here stops the test.
  ASSERT_EQ(std::size(catalogue), size_t(kMessageTypeCount));
  std::set<int> known;
  for (const auto& [name, value] : catalogue) {
    std::optional<MessageType> type = messageTypeFromByte(uint8_t(value));
    ASSERT_TRUE(type.has_value()) << name;
    EXPECT_EQ(int(*type), value) << name;
    // The name check also catches a byte listed twice, since one byte can't yield two different
    // names.
    EXPECT_EQ(messageTypeName(*type), name) << value;
    known.insert(value);
  }
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int byte = 0; byte <= 255; ++byte) {
    if (!known.count(byte)) {
      EXPECT_EQ(messageTypeFromByte(uint8_t(byte)), std::nullopt) << byte;
    }
  }
}

TEST(MessageTypeByte, GapsAreUnknown) {
  // Mostly the bytes right beside the used ranges, such as 5 after 4, 15 before 16, and 126 and
  // 128 around 127.
  for (int byte : {0, 5, 15, 22, 31, 35, 47, 60, 63, 85, 126, 128, 255})
    EXPECT_EQ(messageTypeFromByte(uint8_t(byte)), std::nullopt) << byte;
  // The cast makes a value that no enumerator has; asking for its name must still give a usable
  // string.
  EXPECT_EQ(messageTypeName(MessageType(5)), "unknown");
}

}  // namespace
}  // namespace tavlio
