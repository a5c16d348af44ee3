// The recorder's file against a real decoder: a clip made by ffmpeg is cut into the stream's
// payloads as a host would send them, recorded, and read back by ffprobe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "phone/h264_annexb.h"
#include "protocol/payloads.h"

namespace tavlio {
namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p)
    return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p))
    out.append(buf, n);
  ::pclose(p);
  return out;
}

bool haveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// NAL units of an Annex-B stream (3- or 4-byte start codes), without their start codes.
std::vector<Bytes> splitAnnexB(const Bytes& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (end > starts[k] && s[end - 1] == 0)  // zero bytes before the next start code
      --end;
    units.emplace_back(s.begin() + starts[k], s.begin() + end);
  }
  return units;
}

class RecordingDecodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveTool("ffmpeg") || !haveTool("ffprobe"))
      GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    char pattern[] = "/tmp/phone-decode-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    if (!root_.empty())
      std::system(("rm -rf '" + root_ + "'").c_str());
  }
  std::string root_;
};

TEST_F(RecordingDecodesTest, RecordedClipDecodesFrameForFrame) {
  const std::string source = root_ + "/source.h264", recorded = root_ + "/recorded.h264";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -v error -f lavfi -i "
                         "testsrc=size=160x120:rate=10 -frames:v 20 -c:v libx264 -g 10 -bf 0 "
                         "-f h264 '" +
                         source + "'")
                            .c_str()),
            0);
  std::ifstream in(source, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto units = splitAnnexB(toBytes(text.str()));
  ASSERT_GT(units.size(), 20u);

  // Cut into payloads the way the host sends them: parameter sets as videoFormat, each picture
  // (with the units before it) as one length-prefixed videoFrame.
  AnnexBRecorder recorder;
  ASSERT_TRUE(recorder.open(recorded));
  Bytes sps, pps, pending;
  int frames = 0;
  for (const Bytes& nal : units) {
    int type = nal[0] & 0x1F;
    if (type == 7) {
      sps = nal;
    } else if (type == 8) {
      pps = nal;
      ASSERT_TRUE(recorder.addFormat(*encodeVideoFormat(sps, pps)));
    } else {
      putU32BE(pending, uint32_t(nal.size()));
      append(pending, nal);
      if (type == 1 || type == 5) {
        EXPECT_TRUE(recorder.addFrame(encodeVideoFrame(type == 5, pending)));
        pending.clear();
        ++frames;
      }
    }
  }
  ASSERT_EQ(frames, 20);
  ASSERT_TRUE(recorder.close());

  std::string probe =
      run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
          "stream=codec_name,width,height,nb_read_frames -of default=nw=1 '" +
          recorded + "' 2>&1");
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=160"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=120"), std::string::npos) << probe;
  EXPECT_NE(probe.find("nb_read_frames=20"), std::string::npos) << probe;
  // And the decoder has nothing to complain about.
  EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + recorded + "' -f null - 2>&1"), "");
}

}  // namespace
}  // namespace tavlio
