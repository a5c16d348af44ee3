/*
 * Feeds synthetic NV12 pictures to the FFmpeg H.264 and PNG encoders and checks what comes out,
 * partly by decoding it again with libavcodec. Each video encoder comes from a factory and is
 * given its properties and prepared before the first picture. Results return through the handler
 * passed with a picture, as a status and, unless the picture was dropped, a sample. The fixture's
 * tests put the codec on a simulated queue, so they choose when a waiting picture is taken; the
 * EncoderThread tests pass no queue and let the codec work beside the test's thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "base/sim_scheduler.h"
#include "platform/linux/ffmpeg/ffmpeg_png_encoder.h"
#include "platform/linux/ffmpeg/ffmpeg_video_encoder.h"
#include "platform/linux/ffmpeg/h264_units.h"

namespace tavlio {
namespace {

// A picture with a moving bar, so that consecutive frames differ.
PixelBufferRef testPicture(int w,
                           int h,
                           int step,
                           uint8_t y = 0,
                           uint8_t u = 128,
                           uint8_t v = 128) {
  // A luma of 0 selects the moving bar and other values a flat picture, so a flat picture with Y 0
  // cannot be asked for. The bar is 40 columns wide and moves 8 to the left per step: at width
  // 640, step 1 lights columns 0 to 31 and 632 to 639, and step 80 looks like step 0 again.
  auto b = PixelBuffer::makeNV12(w, h);
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col)
      b->y()[row * b->yStride() + col] =
          y ? y : uint8_t(((col + step * 8) % w) < 40 ? 235 : 16 + (row * 200 / h));
  for (int row = 0; row < h / 2; ++row)
    for (int col = 0; col < w / 2; ++col) {
      b->uv()[row * b->uvStride() + 2 * col] = u;
      b->uv()[row * b->uvStride() + 2 * col + 1] = v;
    }
  return b;
}

// Decodes length-prefixed access units with FFmpeg's own decoder; the number of pictures out.
struct Decoded {
  int frames = 0;
  int width = 0, height = 0;
};
Decoded decodeAll(const Bytes& sps, const Bytes& pps, const std::vector<Bytes>& units) {
  Decoded out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  EXPECT_GE(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // The decoder is opened without extradata, so it needs units with start codes, and the SPS and
  // PPS in the stream itself ahead of the first slice.
  auto annexB = [](Bytes& out, ByteView nal) {
    append(out, Bytes{0, 0, 0, 1});
    append(out, nal);
  };
  auto receive = [&] {
    // One packet may give no picture or several, so this reads until the decoder wants more input
    // or has ended, both negative codes.
    while (avcodec_receive_frame(ctx, frame) >= 0) {
      out.frames += 1;
      out.width = frame->width;
      out.height = frame->height;
    }
  };
  bool first = true;
  for (const Bytes& au : units) {
    Bytes stream;
    if (first) {
      annexB(stream, sps);
      annexB(stream, pps);
      first = false;
    }
    for (ByteView nal : h264Units(au))
      annexB(stream, nal);
    av_new_packet(pkt, int(stream.size()));
    std::memcpy(pkt->data, stream.data(), stream.size());
    EXPECT_GE(avcodec_send_packet(ctx, pkt), 0);
    av_packet_unref(pkt);
    receive();
  }
  // A null packet starts draining, so pictures the decoder still holds come out and are counted.
  avcodec_send_packet(ctx, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

// The codec runs on a simulated encode queue that each submission drains, so outputs are there
// when encode() returns.
class SoftwareEncoderTest : public testing::Test {
 protected:
  void SetUp() override {
    auto created = factory.create(kW, kH, EncoderSpecification::none);
    ASSERT_TRUE(created.ok()) << created.error();
    encoder = std::move(created.value());
    EncoderProperties p;
    p.averageBitrate = 2'000'000;
    p.expectedFrameRate = 30;
    p.maxKeyframeInterval = 150;
    p.maxKeyframeIntervalDuration = 5;
    encoder->setProperties(p);
    ASSERT_EQ(encoder->prepareToEncode(), 0);
  }
  int32_t encode(PixelBufferRef b, double t, bool key = false) {
    const int32_t r = submit(std::move(b), t, key);
    sched.runUntilIdle();
    return r;
  }
  // Hands a picture over without letting the encode queue run.
  int32_t submit(PixelBufferRef b, double t, bool key = false) {
    return encoder->encode(b, t, key,
                           [this](int32_t status, std::shared_ptr<const EncodedSample> s) {
                             statuses.push_back(status);
                             if (s)
                               samples.push_back(s);
                           });
  }
  static constexpr int kW = 640, kH = 360;
  SimScheduler sched;
  std::shared_ptr<SimQueue> encodeQueue = sched.makeQueue("kestrow.encode");
  FfmpegVideoEncoderFactory factory{FfmpegEncoderOptions{false, {}, "superfast", 2, encodeQueue}};
  std::unique_ptr<VideoEncoder> encoder;
  std::vector<int32_t> statuses;
  std::vector<std::shared_ptr<const EncodedSample>> samples;
};

TEST_F(SoftwareEncoderTest, ProducesDecodableLengthPrefixedStream) {
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(encode(testPicture(kW, kH, i), i / 30.0, i == 6), 0);
  encoder->completeFrames();
  ASSERT_EQ(samples.size(), 10u);  // zero latency: one output per frame
  for (int32_t s : statuses)
    EXPECT_EQ(s, 0);
  EXPECT_FALSE(samples[0]->notSync);
  EXPECT_TRUE(samples[1]->notSync);
  EXPECT_FALSE(samples[6]->notSync);  // forced
  EXPECT_TRUE(samples[7]->notSync);
  ASSERT_TRUE(samples[0]->sps && samples[0]->pps);
  EXPECT_EQ((*samples[0]->sps)[0] & 0x1f, 7);
  EXPECT_EQ((*samples[0]->pps)[0] & 0x1f, 8);

  std::vector<Bytes> units;
  for (const auto& s : samples) {
    ASSERT_TRUE(s->data);
    // Every access unit parses exactly as 4-byte lengths, with no start codes and no B-slices.
    Bytes au = *s->data;
    size_t i = 0, count = 0;
    while (i + 4 <= au.size()) {
      // A four-byte start code here would read as a unit of length 1, and the bytes after that
      // unit, say 64 00 1f ac of an SPS, as a length far past the end, which fails the second
      // check.
      const uint32_t n = readU32BE(au.data() + i);
      ASSERT_GT(n, 0u);
      ASSERT_LE(i + 4 + n, au.size());
      i += 4 + n;
      count += 1;
    }
    EXPECT_EQ(i, au.size());
    EXPECT_GE(count, 1u);
    units.push_back(std::move(au));
  }
  const Decoded d = decodeAll(*samples[0]->sps, *samples[0]->pps, units);
  EXPECT_EQ(d.frames, 10);
  EXPECT_EQ(d.width, kW);
  EXPECT_EQ(d.height, kH);
}

TEST_F(SoftwareEncoderTest, HighProfileWithIntraRefreshAndKeyframesOnlyWhenDue) {
  // Three seconds at 30 fps: intra refresh renews the picture every second, yet only the first
  // picture and the one asked for are keyframes, and each of them is an IDR picture.
  std::vector<Bytes> units;
  // Frame 89 is at 2.97 s, below both keyframe limits (150 frames and 5 seconds), so after the
  // first picture no keyframe but the forced one falls due.
  for (int i = 0; i < 90; ++i)
    ASSERT_EQ(encode(testPicture(kW, kH, i), i / 30.0, i == 50), 0);
  ASSERT_EQ(samples.size(), 90u);
  for (size_t i = 0; i < samples.size(); ++i) {
    // A picture may consist of several units, so one of type 5 (an IDR slice) anywhere marks it.
    // The sample's flag is checked separately from the bitstream.
    bool idr = false;
    for (ByteView nal : h264Units(*samples[i]->data))
      idr = idr || (nal[0] & 0x1f) == 5;
    EXPECT_EQ(!samples[i]->notSync, i == 0 || i == 50) << "frame " << i;
    EXPECT_EQ(idr, i == 0 || i == 50) << "frame " << i;
    units.push_back(*samples[i]->data);
  }
  const Bytes& sps = *samples[0]->sps;
  const Bytes& pps = *samples[0]->pps;
  EXPECT_EQ(sps[1], 100);  // profile_idc: High
  // pic_parameter_set_id and seq_parameter_set_id are 0 (one bit each), then the entropy
  // coding flag: 1 for CABAC.
  EXPECT_EQ(pps[1] & 0xe0, 0xe0);
  EXPECT_EQ(decodeAll(sps, pps, units).frames, 90);
}

TEST_F(SoftwareEncoderTest, RepeatedPictureAndRateChangesKeepEncoding) {
  auto still = testPicture(kW, kH, 0);
  ASSERT_EQ(encode(still, 1.0), 0);
  ASSERT_EQ(encode(still, 1.0), 0);  // the same time twice (a refinement pass)
  EXPECT_EQ(encoder->setAverageBitrate(700'000), 0);
  ASSERT_EQ(encode(still, 1.2), 0);
  EXPECT_EQ(samples.size(), 3u);
  // Nothing waits at this point, so this must add no sample and leave the encoder ready for the
  // next picture.
  encoder->completeFrames();
  ASSERT_EQ(encode(testPicture(kW, kH, 3), 1.4), 0);
  EXPECT_EQ(samples.size(), 4u);
}

// The limit is measured on the time stamps: 12.0 is 2 s after the keyframe at 10.0, and 15.5 is
// 5.5 s after it, past the 5 s limit though only two frames have followed, far from 150.
TEST_F(SoftwareEncoderTest, KeyframeAfterFiveSecondsEvenWithFewFrames) {
  ASSERT_EQ(encode(testPicture(kW, kH, 0), 10.0), 0);
  ASSERT_EQ(encode(testPicture(kW, kH, 1), 12.0), 0);
  ASSERT_EQ(encode(testPicture(kW, kH, 2), 15.5), 0);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_FALSE(samples[0]->notSync);
  EXPECT_TRUE(samples[1]->notSync);
  EXPECT_FALSE(samples[2]->notSync);
}

// A refusal is told by the return value alone; the handler is not called. After invalidate() even
// a picture of the right 640x360 size is refused.
TEST_F(SoftwareEncoderTest, WrongSizeIsRefusedWithoutOutput) {
  EXPECT_NE(encode(testPicture(320, 240, 0), 0), 0);
  EXPECT_TRUE(statuses.empty());
  encoder->invalidate();
  EXPECT_NE(encode(testPicture(kW, kH, 0), 0), 0);
  encoder->invalidate();  // twice is harmless
}

TEST_F(SoftwareEncoderTest, NewerPictureReplacesTheWaitingOneAndKeepsItsKeyframe) {
  ASSERT_EQ(encode(testPicture(kW, kH, 0), 0.0), 0);  // the stream's first keyframe
  // Three pictures come while the codec has not taken any: only the newest is encoded, and
  // the keyframe asked for with a dropped one is made with it.
  ASSERT_EQ(submit(testPicture(kW, kH, 1), 1 / 30.0), 0);
  ASSERT_EQ(submit(testPicture(kW, kH, 2), 2 / 30.0, true), 0);
  ASSERT_EQ(submit(testPicture(kW, kH, 3), 3 / 30.0), 0);
  // One answer for picture 0 and one each for pictures 1 and 2, given while submit() replaced
  // them. Picture 3 is still waiting and will make the fourth, picture 4 the fifth.
  EXPECT_EQ(statuses, (std::vector<int32_t>{0, 0, 0}));  // two reported dropped at once
  EXPECT_EQ(samples.size(), 1u);
  sched.runUntilIdle();
  ASSERT_EQ(samples.size(), 2u);
  // Picture 3 did not ask for a keyframe; the request came with picture 2 and was handed on. It is
  // then used up, so picture 4 is not a keyframe.
  EXPECT_FALSE(samples[1]->notSync);
  ASSERT_EQ(encode(testPicture(kW, kH, 4), 4 / 30.0), 0);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_TRUE(samples[2]->notSync);
  EXPECT_EQ(statuses.size(), 5u);  // one handler call per picture
}

TEST_F(SoftwareEncoderTest, CompleteFramesEncodesThePictureStillWaiting) {
  ASSERT_EQ(submit(testPicture(kW, kH, 0), 0.0), 0);
  encoder->completeFrames();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_FALSE(samples[0]->notSync);
}

TEST_F(SoftwareEncoderTest, InvalidateDropsTheWaitingPictureWithoutCallingBack) {
  ASSERT_EQ(encode(testPicture(kW, kH, 0), 0.0), 0);
  ASSERT_EQ(submit(testPicture(kW, kH, 1), 1 / 30.0), 0);
  encoder->invalidate();
  // Running the queue gives work queued before invalidate() its chance to call back; the count
  // must stay at picture 0's single answer.
  sched.runUntilIdle();
  EXPECT_EQ(statuses.size(), 1u);
  EXPECT_NE(encode(testPicture(kW, kH, 2), 2 / 30.0), 0);
}

// A tight VBV: no frame, the first keyframe included, may hold the stream much more than the
// one and a half frames' worth of bits the buffer allows.
TEST_F(SoftwareEncoderTest, FrameSizesStayNearTheRateBuffer) {
  // Fine detail everywhere costs many bits, so the rate buffer is what bounds each frame.
  auto noisy = [](int w, int h, int seed) {
    auto b = PixelBuffer::makeNV12(w, h);
    // Xorshift never leaves zero, so the start value must not be 0. The seed makes each frame's
    // noise different yet repeatable.
    uint32_t x = 2463534242u + uint32_t(seed);
    // Runs on through y() into the chroma, so it relies on that plane following the luma directly
    // with the same stride. The values lie between 16 and 235.
    for (int i = 0; i < b->yStride() * h * 3 / 2; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b->y()[i] = uint8_t(16 + x % 220);
    }
    return PixelBufferRef(b);
  };
  const int64_t bitrate = 2'000'000;  // the fixture's
  // 2,000,000 / 30 / 8 is about 8,333 bytes, one frame's share of the rate. The limit below is
  // twice that, about 16,667 bytes, and holds for keyframes 0 and 6 as well.
  const double vbvBytes = bitrate / 30.0 / 8;
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(encode(noisy(kW, kH, i), i / 30.0, i == 6), 0);
  ASSERT_EQ(samples.size(), 12u);
  for (size_t i = 0; i < samples.size(); ++i)
    EXPECT_LT(double(samples[i]->data->size()), 2 * vbvBytes) << "frame " << i;
}

// The codec on the factory's own thread: encode() returns at once, every picture is answered
// exactly once, the newest is never dropped, and what comes out decodes.
TEST(EncoderThread, AnswersEveryPictureOnItsOwnThread) {
  constexpr int kW = 640, kH = 360, kFrames = 40;
  FfmpegVideoEncoderFactory factory{FfmpegEncoderOptions{false, {}, "ultrafast", 2, nullptr}};
  auto created = factory.create(kW, kH, EncoderSpecification::none);
  ASSERT_TRUE(created.ok()) << created.error();
  auto encoder = std::move(created.value());
  EncoderProperties p;
  p.averageBitrate = 2'000'000;
  p.expectedFrameRate = 30;
  p.maxKeyframeInterval = 150;
  encoder->setProperties(p);
  ASSERT_EQ(encoder->prepareToEncode(), 0);
  std::mutex mu;
  std::vector<int> answers(kFrames, 0);
  std::vector<std::pair<int, std::shared_ptr<const EncodedSample>>> encoded;
  int offThread = 0;
  const auto testThread = std::this_thread::get_id();
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(encoder->encode(testPicture(kW, kH, i), i / 30.0, false,
                              [&, i](int32_t status, std::shared_ptr<const EncodedSample> s) {
                                std::lock_guard<std::mutex> lock(mu);
                                EXPECT_EQ(status, 0);
                                answers[i] += 1;
                                if (s) {
                                  encoded.emplace_back(i, s);
                                  // Only pictures with a sample are counted, as a dropped one may
                                  // be answered inside encode(), on the test's thread.
                                  offThread += std::this_thread::get_id() != testThread;
                                }
                              }),
              0);
  }
  // Waits until the last picture is answered; taking mu before this call would block the handler
  // it waits for.
  encoder->completeFrames();
  std::lock_guard<std::mutex> lock(mu);
  for (int i = 0; i < kFrames; ++i)
    EXPECT_EQ(answers[i], 1) << "picture " << i;
  // How many pictures are encoded depends on the machine's speed, so the checks hold for anything
  // from 1 to 40. The last picture has no successor to replace it and must be among them.
  ASSERT_FALSE(encoded.empty());
  EXPECT_EQ(offThread, int(encoded.size()));
  EXPECT_EQ(encoded.back().first, kFrames - 1);
  EXPECT_FALSE(encoded.front().second->notSync);
  std::vector<Bytes> units;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (i > 0) {
      EXPECT_GT(encoded[i].first, encoded[i - 1].first);  // in order
    }
    units.push_back(*encoded[i].second->data);
  }
  ASSERT_TRUE(encoded.front().second->sps && encoded.front().second->pps);
  const Decoded d = decodeAll(*encoded.front().second->sps, *encoded.front().second->pps, units);
  EXPECT_EQ(d.frames, int(units.size()));
}

TEST(EncoderThread, NoHandlerRunsAfterInvalidateReturns) {
  constexpr int kW = 640, kH = 360;
  // Lives outside the block, so a late handler would still be counted and the total can be read
  // once the factory's thread is gone.
  std::atomic<int> calls{0};
  int atInvalidate = 0;
  {
    FfmpegVideoEncoderFactory factory{FfmpegEncoderOptions{false, {}, "ultrafast", 2, nullptr}};
    auto created = factory.create(kW, kH, EncoderSpecification::none);
    ASSERT_TRUE(created.ok()) << created.error();
    auto encoder = std::move(created.value());
    EncoderProperties p;
    p.averageBitrate = 2'000'000;
    p.expectedFrameRate = 30;
    encoder->setProperties(p);
    ASSERT_EQ(encoder->prepareToEncode(), 0);
    for (int i = 0; i < 20; ++i)
      encoder->encode(testPicture(kW, kH, i), i / 30.0, false,
                      [&](int32_t, std::shared_ptr<const EncodedSample>) { calls += 1; });
    // Pictures may still be waiting or in work here, and how many were answered varies, so the
    // count on return is compared with the one after the join.
    encoder->invalidate();
    atInvalidate = calls.load();
  }  // the factory's thread is joined here
  EXPECT_EQ(calls.load(), atInvalidate);
}

TEST(HardwareEncoder, ProbeFailsCleanlyOrWorks) {
  FfmpegVideoEncoderFactory factory;
  for (auto spec : {EncoderSpecification::lowLatencyHardware, EncoderSpecification::hardware}) {
    auto created = factory.create(640, 360, spec);
    // A machine without a usable hardware encoder is no failure so long as create() gives an error
    // code; once it succeeds, the encoder must work.
    if (!created.ok()) {
      EXPECT_NE(created.error(), 0);
      continue;
    }
    EncoderProperties p;
    p.averageBitrate = 2'000'000;
    p.expectedFrameRate = 30;
    p.maxKeyframeInterval = 150;
    created.value()->setProperties(p);
    ASSERT_EQ(created.value()->prepareToEncode(), 0);
    // Counts answers with status 0, which a picture replaced by a newer one gets as well, so 3
    // means that every picture was answered, not that each gave a sample.
    int outputs = 0;
    for (int i = 0; i < 3; ++i)
      created.value()->encode(
          testPicture(640, 360, i), i / 30.0, i == 0,
          [&](int32_t s, std::shared_ptr<const EncodedSample>) { outputs += s == 0; });
    created.value()->completeFrames();
    EXPECT_EQ(outputs, 3);
  }
}

TEST(PngEncoder, EncodesThePictureLosslesslyAtItsSize) {
  // BT.601 video range: Y 81, Cb 90, Cr 240 is pure red.
  auto red = testPicture(64, 48, 0, 81, 90, 240);
  // Y 81 is not 0, so testPicture() fills the picture evenly and any one pixel can stand for the
  // whole.
  auto png = FfmpegPngEncoder().png(*red);
  ASSERT_TRUE(png);
  ASSERT_GT(png->size(), 8u);
  EXPECT_EQ((*png)[1], 'P');
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ASSERT_GE(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  av_new_packet(pkt, int(png->size()));
  std::memcpy(pkt->data, png->data(), png->size());
  ASSERT_GE(avcodec_send_packet(ctx, pkt), 0);
  AVFrame* frame = av_frame_alloc();
  ASSERT_GE(avcodec_receive_frame(ctx, frame), 0);
  EXPECT_EQ(frame->width, 64);
  EXPECT_EQ(frame->height, 48);
  ASSERT_EQ(frame->format, AV_PIX_FMT_RGB24);
  // Row 10, column 10, at three bytes a pixel. Rows are stepped by linesize, which may exceed the
  // 192 bytes of pixels because of padding.
  const uint8_t* px = frame->data[0] + 10 * frame->linesize[0] + 10 * 3;
  EXPECT_GT(px[0], 240);
  EXPECT_LT(px[1], 16);
  EXPECT_LT(px[2], 16);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}

}  // namespace
}  // namespace tavlio
