/*
 * Checks the messages exchanged with the helper on three levels: JSON bodies that survive encoding
 * and decoding, bodies that must be refused, and the length-prefixed framing, first in memory and
 * then over a socket pair.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/linux/helper/helper_wire.h"

namespace tavlio::helper_wire {
namespace {

TEST(HelperWireTest, RequestsRoundTrip) {
  for (Request r : {Request{Request::Call::setLidClosedMode, true},
                    Request{Request::Call::setLidClosedMode, false},
                    Request{Request::Call::stillWanted, false}, Request{Request::Call::version}}) {
    std::optional<Request> back = decodeRequest(encodeRequest(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->call, r.call);
    EXPECT_EQ(back->enabled, r.enabled);
  }
  EXPECT_EQ(decodeVersion(encodeVersion(1)), 1);
  EXPECT_EQ(decodeSuccess(encodeSuccess(false)), false);
}

TEST(HelperWireTest, MalformedRequestsAreRefused) {
  // A missing enabled is not read as false, nor 1 as true, so an incomplete request does not
  // switch the mode by accident. The last body lacks its closing brace.
  for (const char* body :
       {"", "[]", "{\"call\":\"reboot\"}", "{\"call\":1}", "{\"call\":\"setLidClosedMode\"}",
        "{\"call\":\"setLidClosedMode\",\"enabled\":1}", "{\"call\":\"version\""})
    EXPECT_FALSE(decodeRequest(body)) << body;
  EXPECT_FALSE(decodeVersion("{\"version\":\"1\"}"));
  EXPECT_FALSE(decodeSuccess("{}"));
}

TEST(HelperWireTest, FramesAreLengthPrefixedAndOverlongOnesRefusedFromTheHeader) {
  std::vector<uint8_t> f = frame("{}");
  EXPECT_EQ(f, (std::vector<uint8_t>{0, 0, 0, 2, '{', '}'}));
  // The length is big-endian: 0x1000 is 4096, the largest body accepted, and 0x1001 is the first
  // one refused.
  const uint8_t atLimit[4] = {0, 0, 0x10, 0x00};
  const uint8_t over[4] = {0, 0, 0x10, 0x01};
  EXPECT_EQ(bodyLength(atLimit), kMaxBody);
  EXPECT_FALSE(bodyLength(over));

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_TRUE(writeMessage(sv[0], "{\"version\":1}"));
  EXPECT_EQ(readMessage(sv[1]), "{\"version\":1}");
  // A header promising more than the limit is refused before any body arrives.
  ASSERT_EQ(write(sv[0], over, 4), 4);
  EXPECT_FALSE(readMessage(sv[1]));
  // A body cut short by the end of the stream is no message.
  const uint8_t partial[6] = {0, 0, 0, 9, '{', '}'};
  ASSERT_EQ(write(sv[0], partial, 6), 6);
  // Closing the writing end lets the reader meet the end of the stream after 2 of the 9 promised
  // bytes; with it open, the read would wait for the rest.
  close(sv[0]);
  EXPECT_FALSE(readMessage(sv[1]));
  close(sv[1]);
}

}  // namespace
}  // namespace tavlio::helper_wire
