/*
 * Checks how H.264 units are found and rewritten in two layouts: after start codes, and after
 * four-byte big-endian lengths. Two helpers build both layouts from the same units, so the
 * expected result of a rewrite is simply the other helper's output.
 */
#include "platform/linux/ffmpeg/h264_units.h"

#include <gtest/gtest.h>

namespace tavlio {
namespace {

const Bytes kSps = {0x67, 0x64, 0x00, 0x1f, 0xac};
const Bytes kPps = {0x68, 0xee, 0x3c, 0x80};

Bytes withStartCodes(std::vector<Bytes> units, bool fourByte = true) {
  Bytes out;
  for (const auto& u : units) {
    if (fourByte)
      out.push_back(0);
    append(out, Bytes{0, 0, 1});
    append(out, u);
  }
  return out;
}

Bytes withLengths(std::vector<Bytes> units) {
  Bytes out;
  for (const auto& u : units) {
    putU32BE(out, uint32_t(u.size()));
    append(out, u);
  }
  return out;
}

TEST(H264Units, ParameterSetsFromEveryExtradataLayout) {
  // An avcC record: version 1, three profile and level bytes, 0xff for four-byte lengths, and
  // 0xe1, whose low five bits count one SPS. Each set follows a 16-bit length, and the PPS has a
  // count byte of its own.
  Bytes avcc = {1, 0x64, 0x00, 0x1f, 0xff, 0xe1};
  putU16BE(avcc, uint16_t(kSps.size()));
  append(avcc, kSps);
  avcc.push_back(1);
  putU16BE(avcc, uint16_t(kPps.size()));
  append(avcc, kPps);
  const Bytes sei = {0x06, 0x05, 0x01, 0x80};
  struct Case {
    const char* name;
    Bytes extradata;
  } cases[] = {
      {"avcC", avcc},
      {"Annex B, 4-byte codes", withStartCodes({kSps, kPps})},
      {"Annex B, 3-byte codes", withStartCodes({kSps, kPps}, false)},
      {"length-prefixed with SEI", withLengths({sei, kSps, kPps})},
  };
  for (const Case& c : cases) {
    auto sets = parameterSetsFrom(c.extradata);
    ASSERT_TRUE(sets) << c.name;
    EXPECT_EQ(sets->sps, kSps) << c.name;
    EXPECT_EQ(sets->pps, kPps) << c.name;
  }
  EXPECT_FALSE(parameterSetsFrom(withLengths({kSps})));
  EXPECT_FALSE(parameterSetsFrom(Bytes{0x12, 0x34}));
  EXPECT_FALSE(parameterSetsFrom(Bytes{}));
}

TEST(H264Units, LengthPrefixedUnitOf256To511BytesIsNotTakenForAStartCode) {
  Bytes big(300, 0x41);
  big[0] = 0x65;
  const Bytes data = withLengths({kSps, kPps, big});
  // 300 = 00 00 01 2c: the third unit's length looks like a start code.
  auto units = h264Units(withLengths({big}));
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].size(), 300u);
  EXPECT_EQ(h264Units(data).size(), 3u);
}

TEST(H264Units, AnnexBRewrittenWithLengths) {
  const Bytes idr = {0x65, 0x88, 0x00, 0x00, 0x03, 0x01};  // an emulation-prevented payload
  EXPECT_EQ(annexBToLengthPrefixed(withStartCodes({kSps, kPps, idr})),
            withLengths({kSps, kPps, idr}));
  // A three-byte code becomes a four-byte length, so the data grows: 9 bytes in, 10 out.
  EXPECT_EQ(annexBToLengthPrefixed(withStartCodes({idr}, false)), withLengths({idr}));
  // Trailing zeros before the next start code are not part of the unit.
  Bytes padded = withStartCodes({kSps});
  // Counting this zero as payload would give the SPS a length of 6 instead of 5.
  padded.push_back(0);
  append(padded, withStartCodes({kPps}));
  EXPECT_EQ(annexBToLengthPrefixed(padded), withLengths({kSps, kPps}));
}

}  // namespace
}  // namespace tavlio
