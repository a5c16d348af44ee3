/*
 * Computes a stream's starting bitrate, adapts it to the skips of each window, converts float
 * sound to 16-bit stereo and times the next capture. No state is kept here: the caller owns the
 * CapturePacing, feeds it measured times through the two note functions and reads the result from
 * captureStartFor.
 */
#include "screen/stream_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavlio {

int effectiveFrameRate(int framesPerSecond, PictureQuality quality) {
  return quality == PictureQuality::dataSaver ? std::min(framesPerSecond, 30) : framesPerSecond;
}

double initialBitrate(int frameRate, int pixelWidth, int pixelHeight, PictureQuality quality) {
  double b = double(frameRate) * double(pixelWidth) * double(pixelHeight) * 0.08;
  // 1920x1080 at 60 gives about 9.95 Mbit/s, within the range; sharper raises that to about 15.9.
  // At the upper limit, 35 times 1.6 is 56, cut to 50.
  b = std::clamp(b, 6'000'000.0, 35'000'000.0);
  switch (quality) {
    case PictureQuality::sharper:
      return std::min(b * 1.6, 50'000'000.0);
    case PictureQuality::dataSaver:
      return std::max(b * 0.35, 2'000'000.0);
    case PictureQuality::automatic:
      break;
  }
  return b;
}

double bitrateFloor(const StreamSettings* settings) {
  if (settings && settings->quality == PictureQuality::dataSaver)
    return 300'000;
  return 1'500'000;
}

double adaptedBitrate(double current, double target, int skipped, double floor) {
  // From 10 Mbit/s, four skips give 7, one to three hold 10, and none gives 11.2 if the target
  // allows.
  if (skipped >= 4)
    return std::max(floor, 0.7 * current);
  if (skipped >= 1)
    return current;
  return std::min(target, 1.12 * current);
}

int16_t floatToInt16(float x) {
  // Written as a negation so that NaN lands here too, since converting NaN to an integer is
  // undefined.
  if (!(x < 1.0f)) {
    if (std::isnan(x))
      return 0;
    return 32767;
  }
  return int16_t(std::trunc(std::max(double(x), -1.0) * 32767.0));
}

namespace {

float sampleAt(const Bytes* buffer, int64_t index) {
  // A short or missing buffer reads as silence.
  if (!buffer || index < 0 || size_t(index + 1) * sizeof(float) > buffer->size())
    return 0.0f;
  float v;
  std::memcpy(&v, buffer->data() + size_t(index) * sizeof(float), sizeof(float));
  return v;
}

}  // namespace

std::optional<std::vector<int16_t>> convertAudio(const AudioSample& sample) {
  const AudioStreamDescription& d = sample.description;
  if (!d.isFloat || d.bitsPerChannel != 32)
    return std::nullopt;
  const int channels = std::max(d.channelsPerFrame, 1);
  const int64_t frames = std::max<int64_t>(sample.frameCount, 0);
  const int nBuffers = int(sample.buffers.size());
  auto bufferFor = [&](int k) -> const Bytes* {
    if (nBuffers == 0)
      return nullptr;
    return &sample.buffers[size_t(std::min(k, nBuffers - 1))];
  };
  const int right = channels == 1 ? 0 : 1;
  std::vector<int16_t> out(size_t(frames) * 2);
  int16_t* p = out.data();
  for (int64_t i = 0; i < frames; ++i) {
    float l, r;
    if (d.isNonInterleaved) {
      l = sampleAt(bufferFor(0), i);
      r = sampleAt(bufferFor(right), i);
    } else {
      const Bytes* b = nBuffers ? &sample.buffers[0] : nullptr;
      l = sampleAt(b, i * channels);
      // Channels beyond the second are dropped: with six, frame 2 reads samples 12 and 13.
      r = sampleAt(b, i * channels + right);
    }
    *p++ = floatToInt16(l);
    *p++ = floatToInt16(r);
  }
  return out;
}

namespace {

// Weight of the newest measurement in the running averages.
constexpr double kPacingWeight = 0.2;

double averaged(double average, double sample, bool first) {
  // Negative and NaN times leave the average untouched.
  if (!(sample >= 0))
    return average;
  return first ? sample : average + kPacingWeight * (sample - average);
}

}  // namespace

void noteEncodeTime(CapturePacing& p, double seconds) {
  p.encodeEstimate = averaged(p.encodeEstimate, seconds, !p.measured);
  p.measured = p.measured || seconds >= 0;
}

void noteCaptureLead(CapturePacing& p, double seconds) {
  if (!(seconds >= 0))
    return;
  if (p.leadEstimate == 0) {
    p.leadEstimate = seconds;
    p.leadDeviation = seconds / 2;
    return;
  }
  // The deviation comes first because it is measured against the old average. After 10 ms, a lead
  // of 20 ms moves the deviation from 5 to 6 and the average to 12.
  p.leadDeviation = averaged(p.leadDeviation, std::abs(seconds - p.leadEstimate), false);
  p.leadEstimate = averaged(p.leadEstimate, seconds, false);
}

double captureStartFor(const CapturePacing& p) {
  if (!p.measured)
    return p.encodingSince;
  // An encode of 16 ms, a lead of 5 and a deviation of 1 give 16 - 5 - 2 - 1 = 8 ms after
  // encodingSince.
  return p.encodingSince + p.encodeEstimate - p.leadEstimate - 2 * p.leadDeviation -
         kCaptureLeadMargin;
}

}  // namespace tavlio
