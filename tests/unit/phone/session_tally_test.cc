// The computer's status as tavlio-phone prints it: every field, absent ones as "none", texts
// from the host kept to one line; the summary keeps the last status.
#include "phone/session_tally.h"

#include <gtest/gtest.h>

#include "protocol/json_codec.h"

namespace tavlio {
namespace {

// The two statuses differ in what is set: the first fills every optional field, the second leaves
// battery and both addresses absent.
TEST(MacStatusText, EveryFieldOnOneLine) {
  MacStatus laptop;
  laptop.battery = 42;
  laptop.onPower = false;
  laptop.lidClosed = true;
  laptop.lidMode = true;
  laptop.tooWarm = false;
  laptop.sleepsAt = 5;
  laptop.warnsAt = 10;
  laptop.wakeAddress = "3c:22:fb:0a:1b:2c";
  laptop.lanAddress = "192.168.1.20\n";
  EXPECT_EQ(macStatusText(laptop),
            "battery 42, onPower false, lidClosed true, lidMode true, tooWarm false, sleepsAt 5, "
            "warnsAt 10, wakeAddress 3c:22:fb:0a:1b:2c, lanAddress 192.168.1.20 ");
  MacStatus desktop;
  desktop.onPower = true;
  desktop.sleepsAt = 5;
  desktop.warnsAt = 10;
  EXPECT_EQ(macStatusText(desktop),
            "battery none, onPower true, lidClosed false, lidMode false, tooWarm false, sleepsAt "
            "5, warnsAt 10, wakeAddress none, lanAddress none");
  // The flag tells the start of an alert from its end: true gives "hidden", false gives "gone".
  EXPECT_EQ(macAlertText({"password", true}), "password prompt hidden from the phone");
  EXPECT_EQ(macAlertText({"password", false}), "password prompt gone");
}

TEST(SessionTally, KeepsTheLastStatusAndCountsAnUndecodableOne) {
  SessionTally tally;
  MacStatus s;
  s.battery = 80;
  tally.add(MessageType::macStatus, encodeRecord(s));
  s.battery = 79;
  tally.add(MessageType::macStatus, encodeRecord(s));
  // A payload that does not decode is counted but must not disturb the last good status, which
  // stays at battery 79.
  tally.add(MessageType::macStatus, Bytes{'x'});
  ASSERT_TRUE(tally.macStatus());
  EXPECT_EQ(tally.macStatus()->battery, 79);
  std::string text = tally.format();
  EXPECT_NE(text.find("macStatus: battery 79, "), std::string::npos) << text;
  EXPECT_NE(text.find("undecodable: 1"), std::string::npos) << text;
  // Counting by type happens whether or not the payload decodes, so two good records and one bad
  // one make 3.
  EXPECT_NE(text.find("other: macStatus=3"), std::string::npos) << text;
}

}  // namespace
}  // namespace tavlio
