/*
 * Checks the change from length-prefixed H.264 units to Annex B, where a start code stands before
 * each unit, and the recorder that writes such a stream to a file. The recorder takes a format
 * first and then skips frames until a keyframe arrives; a damaged frame or a new format makes it
 * wait again. Its tests compare the whole file byte by byte, so a frame written by mistake shows
 * up as surely as a missing one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "phone/h264_annexb.h"
#include "protocol/payloads.h"

namespace tavlio {
namespace {

// Builds one unit as the encoder delivers it, a four-byte big-endian size and then the bytes:
// unit({0x65, 1}) gives 0, 0, 0, 2, 0x65, 1.
Bytes unit(std::initializer_list<uint8_t> nal) {
  Bytes out;
  putU32BE(out, uint32_t(nal.size()));
  out.insert(out.end(), nal);
  return out;
}
// Joins the parts with nothing between them, so a loose tail such as {0, 0} becomes a cut-off
// length prefix.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts)
    append(out, p);
  return out;
}

// Empty output and nullopt differ: no units is a valid result, while one bad length refuses the
// whole input, including good units before it. The huge length guards against a sum of offset and
// length that wraps around in 32 bits.
TEST(LengthPrefixedToAnnexB, Conversions) {
  const struct {
    const char* what;
    Bytes in;
    std::optional<Bytes> out;
  } cases[] = {
      {"empty access unit", {}, Bytes{}},
      {"one unit", unit({0x65, 0x88, 0x84}), Bytes{0, 0, 0, 1, 0x65, 0x88, 0x84}},
      {"two units", cat({unit({0x09, 0xF0}), unit({0x41, 0x9A})}),
       Bytes{0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x41, 0x9A}},
      // Bytes that look like a start code inside a unit are copied as they are.
      {"start-code look-alike inside", unit({0x65, 0, 0, 1, 0x02}),
       Bytes{0, 0, 0, 1, 0x65, 0, 0, 1, 0x02}},
      {"zero-length unit skipped", cat({unit({}), unit({0x41})}), Bytes{0, 0, 0, 1, 0x41}},
      {"cut-off length prefix", cat({unit({0x41}), Bytes{0, 0}}), std::nullopt},
      {"length past the end", Bytes{0, 0, 0, 5, 0x41, 0x42}, std::nullopt},
      {"huge length", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x41}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lengthPrefixedToAnnexB(c.in), c.out) << c.what;
}

TEST(ParameterSetsToAnnexB, StartCodeBeforeEachSet) {
  ParameterSets sets{{0x67, 0x42}, {0x68, 0xCE}};
  EXPECT_EQ(parameterSetsToAnnexB(sets), (Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE}));
}

class AnnexBRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/phone-rec-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    path_ = root_ + "/out.h264";
    ASSERT_TRUE(recorder_.open(path_));
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }
  // Closes the recorder before reading, so that buffered bytes have reached the file. A test
  // therefore calls it last, after its final frame.
  Bytes contents() {
    EXPECT_TRUE(recorder_.close());
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return toBytes(s.str());
  }
  // The result is dereferenced unchecked, so callers must pass sets that encodeVideoFormat()
  // accepts; an empty SPS is among them.
  static Bytes format(Bytes sps, Bytes pps) { return *encodeVideoFormat(sps, pps); }
  static Bytes frame(bool key, Bytes au) { return encodeVideoFrame(key, au); }

  std::string root_, path_;
  AnnexBRecorder recorder_;
};

TEST_F(AnnexBRecorderTest, WritesFormatThenFramesFromTheFirstKeyframe) {
  EXPECT_FALSE(recorder_.addFrame(frame(true, unit({0x65, 1}))));  // before any format
  EXPECT_TRUE(recorder_.addFormat(format({0x67, 2}, {0x68, 3})));
  EXPECT_FALSE(recorder_.addFrame(frame(false, unit({0x41, 4}))));  // delta before a keyframe
  EXPECT_TRUE(recorder_.addFrame(frame(true, unit({0x65, 5}))));
  EXPECT_TRUE(recorder_.addFrame(frame(false, unit({0x41, 6}))));
  EXPECT_EQ(recorder_.framesWritten(), 2u);
  // The two skipped frames are the keyframe that came before any format and the delta that came
  // before a keyframe.
  EXPECT_EQ(recorder_.framesSkipped(), 2u);
  EXPECT_EQ(contents(), (Bytes{0, 0, 0, 1, 0x67, 2, 0, 0, 0, 1, 0x68, 3,  //
                               0, 0, 0, 1, 0x65, 5, 0, 0, 0, 1, 0x41, 6}));
}

TEST_F(AnnexBRecorderTest, DamagedFrameIsDroppedAndRecordingResumesAtAKeyframe) {
  ASSERT_TRUE(recorder_.addFormat(format({0x67}, {0x68})));
  ASSERT_TRUE(recorder_.addFrame(frame(true, unit({0x65, 1}))));
  // The unit claims 9 bytes but has 1, so it cannot be converted. Later deltas build on the lost
  // picture and are dropped too, until a keyframe stands on its own.
  EXPECT_FALSE(recorder_.addFrame(frame(false, Bytes{0, 0, 0, 9, 0x41})));  // damaged
  EXPECT_FALSE(recorder_.addFrame(frame(false, unit({0x41, 2}))));          // refers to it
  EXPECT_TRUE(recorder_.addFrame(frame(true, unit({0x65, 3}))));
  // The format is not written a second time when recording resumes after damage.
  EXPECT_EQ(contents(), (Bytes{0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68,  //
                               0, 0, 0, 1, 0x65, 1, 0, 0, 0, 1,    0x65, 3}));
}

TEST_F(AnnexBRecorderTest, NewFormatWaitsForItsKeyframe) {
  ASSERT_TRUE(recorder_.addFormat(format({0x67, 1}, {0x68, 1})));
  ASSERT_TRUE(recorder_.addFrame(frame(true, unit({0x65, 1}))));
  ASSERT_TRUE(recorder_.addFormat(format({0x67, 2}, {0x68, 2})));
  // This delta belongs to pictures coded under the old format, so it cannot follow the new
  // parameter sets.
  EXPECT_FALSE(recorder_.addFrame(frame(false, unit({0x41, 9}))));
  EXPECT_TRUE(recorder_.addFrame(frame(true, unit({0x65, 2}))));
  EXPECT_EQ(contents(), (Bytes{0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 1, 0, 0, 0, 1, 0x65, 1,
                               0, 0, 0, 1, 0x67, 2, 0, 0, 0, 1, 0x68, 2, 0, 0, 0, 1, 0x65, 2}));
}

TEST_F(AnnexBRecorderTest, MalformedFormatIsRejected) {
  EXPECT_FALSE(recorder_.addFormat(Bytes{0, 5, 0x67}));
  EXPECT_FALSE(recorder_.addFormat(format({}, {0x68})));  // no SPS to decode with
  // A rejected format does not count as received, so even a keyframe is refused and the file stays
  // empty.
  EXPECT_FALSE(recorder_.addFrame(frame(true, unit({0x65}))));
  EXPECT_TRUE(contents().empty());
}

TEST(AnnexBRecorderOpen, UnwritablePathIsAnError) {
  AnnexBRecorder recorder;
  auto opened = recorder.open("/nonexistent-folder/x.h264");
  ASSERT_FALSE(opened);
  // The message has to name the path, so the user can see which file could not be opened.
  EXPECT_NE(opened.error().find("/nonexistent-folder/x.h264"), std::string::npos);
}

}  // namespace
}  // namespace tavlio
