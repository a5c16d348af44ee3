// Binary payload layouts: parameter sets, video frames, PCM chunks and file chunks.
#include <gtest/gtest.h>

#include "protocol/payloads.h"

namespace tavlio {
namespace {

// Makes n bytes counting up from first and wrapping after 255, so run(4, 0x68) is 68 69 6A 6B.
// Neighbouring bytes differ, which makes a copy shifted by one show up.
Bytes run(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = uint8_t(first + i);
  return b;
}

// Each set follows its own big-endian 16-bit length: 2 + 25 + 2 + 4 = 33 bytes, with the second
// length at offset 27.
TEST(VideoFormatPayload, LayoutIsTwoLengthPrefixedSets) {
  Bytes sps = run(25, 0x67), pps = run(4, 0x68);
  std::optional<Bytes> payload = encodeVideoFormat(sps, pps);
  ASSERT_TRUE(payload.has_value());
  ASSERT_EQ(payload->size(), 33u);
  EXPECT_EQ((*payload)[0], 0);
  EXPECT_EQ((*payload)[1], 25);
  EXPECT_EQ(Bytes(payload->begin() + 2, payload->begin() + 27), sps);
  EXPECT_EQ((*payload)[27], 0);
  EXPECT_EQ((*payload)[28], 4);
  EXPECT_EQ(Bytes(payload->begin() + 29, payload->end()), pps);
  EXPECT_EQ(decodeVideoFormat(*payload), (ParameterSets{sps, pps}));
}

// The largest set has the length bytes FF FF, that is 65535, which is all that the prefix can
// express.
TEST(VideoFormatPayload, SizeLimitsAtTheU16Boundary) {
  Bytes big = run(kMaxParameterSetLength, 1);
  std::optional<Bytes> payload = encodeVideoFormat(big, Bytes{9});
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ((*payload)[0], 0xFF);
  EXPECT_EQ((*payload)[1], 0xFF);
  EXPECT_EQ(decodeVideoFormat(*payload), (ParameterSets{big, Bytes{9}}));
  // One byte more no longer fits the prefix. Encoding must refuse it in either position, not write
  // a shortened length.
  Bytes tooBig(kMaxParameterSetLength + 1, 0);
  EXPECT_EQ(encodeVideoFormat(tooBig, Bytes{1}), std::nullopt);
  EXPECT_EQ(encodeVideoFormat(Bytes{1}, tooBig), std::nullopt);
  // Empty sets are legal and leave just the two zero lengths.
  EXPECT_EQ(encodeVideoFormat({}, {}), (Bytes{0, 0, 0, 0}));
}

// The two sets must use up the payload exactly. In {0, 1, AA, 0, 1, BB, 0} both sets are read in
// full, yet the one byte left over makes it invalid.
TEST(VideoFormatPayload, DecodingIsStrict) {
  struct Case {
    Bytes payload;
    bool accepted;
  } cases[] = {
      {{0, 0, 0, 0}, true},
      {{0, 1, 0xAA, 0, 1, 0xBB}, true},
      {{}, false},
      {{0}, false},
      {{0, 0}, false},  // no second length
      {{0, 0, 0}, false},
      {{0, 2, 0xAA}, false},                 // first set cut short
      {{0, 1, 0xAA, 0, 2, 0xBB}, false},     // second set cut short
      {{0, 1, 0xAA, 0, 1, 0xBB, 0}, false},  // trailing byte
      {{0xFF, 0xFF, 1, 2, 3}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decodeVideoFormat(c.payload).has_value(), c.accepted) << hexString(c.payload);
}

// The flag is 1 for a keyframe and 0 otherwise. No length is stored: the access unit is whatever
// follows the flag.
TEST(VideoFramePayload, FlagByteThenAccessUnit) {
  Bytes unit = {0, 0, 0, 2, 0x65, 0x88};
  Bytes key = encodeVideoFrame(true, unit), delta = encodeVideoFrame(false, unit);
  EXPECT_EQ(key, (Bytes{1, 0, 0, 0, 2, 0x65, 0x88}));
  EXPECT_EQ(delta, (Bytes{0, 0, 0, 0, 2, 0x65, 0x88}));
  auto k = decodeVideoFrame(key);
  ASSERT_TRUE(k.has_value());
  EXPECT_TRUE(k->keyframe);
  EXPECT_EQ(Bytes(k->accessUnit.begin(), k->accessUnit.end()), unit);
  auto d = decodeVideoFrame(delta);
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->keyframe);
  EXPECT_EQ(d->accessUnit.size(), unit.size());

  EXPECT_EQ(decodeVideoFrame(Bytes{}), std::nullopt);
  // Flag values other than 0 and 1 are refused, while a valid flag with nothing after it decodes
  // to an empty unit.
  EXPECT_EQ(decodeVideoFrame(Bytes{2, 0}), std::nullopt);
  auto flagOnly = decodeVideoFrame(Bytes{1});
  ASSERT_TRUE(flagOnly.has_value());
  EXPECT_TRUE(flagOnly->accessUnit.empty());
}

// The low byte comes first whatever the machine's own order: 0x1234 becomes 34 12, and -32768,
// which is 0x8000, becomes 00 80.
TEST(AudioChunkPayload, LittleEndianSigned16) {
  std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 0x1234};
  Bytes payload = encodeAudioChunk(samples);
  EXPECT_EQ(payload, (Bytes{0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80, 0x34, 0x12}));
  EXPECT_EQ(decodeAudioChunk(payload), samples);
  // 13 bytes hold six whole samples; the last byte is dropped and the chunk isn't refused.
  payload.push_back(0x55);  // odd trailing byte
  EXPECT_EQ(decodeAudioChunk(payload), samples);
  EXPECT_TRUE(decodeAudioChunk(Bytes{0x7F}).empty());
  EXPECT_TRUE(encodeAudioChunk({}).empty());
}

// The id takes 16 raw bytes in the order of its text form, so two data bytes make a payload of 18.
TEST(FileChunkPayload, UuidThenData) {
  Uuid id = *Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");
  Bytes payload = encodeFileChunk(id, Bytes{0xDE, 0xAD});
  ASSERT_EQ(payload.size(), 18u);
  EXPECT_EQ(payload[0], 0x00);
  EXPECT_EQ(payload[15], 0xFF);
  EXPECT_EQ(payload[16], 0xDE);

  struct Case {
    size_t size;
    bool accepted;
    size_t dataSize;
  } cases[] = {{0, false, 0}, {15, false, 0}, {16, true, 0}, {17, true, 1}, {18, true, 2}};
  // Decodes ever longer prefixes of one payload. 15 bytes cut the id short and fail; 16 are a
  // complete id with no data, which is accepted.
  for (const Case& c : cases) {
    ByteView view = ByteView(payload).first(c.size);
    std::optional<FileChunk> chunk = decodeFileChunk(view);
    ASSERT_EQ(chunk.has_value(), c.accepted) << c.size;
    if (chunk) {
      EXPECT_EQ(chunk->id, id);
      EXPECT_EQ(chunk->data.size(), c.dataSize);
      // The data points into the caller's buffer, so that buffer must outlive the chunk.
      EXPECT_EQ(chunk->data.data(), view.data() + 16);  // a view, not a copy
    }
  }
}

}  // namespace
}  // namespace tavlio
