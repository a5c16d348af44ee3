// The streamer's arithmetic: frame rate, bitrates and the sound conversion. Pure functions.
#pragma once

#include <optional>
#include <vector>

#include "base/bytes.h"
#include "platform/audio_capture.h"
#include "screen/stream_settings.h"

namespace tavlio {

inline constexpr double kDefaultBitrate = 10'000'000;
inline constexpr double kAdaptWindowSeconds = 1.0;
inline constexpr double kEncoderStallSeconds = 1.0;
// Frames the encoder holds (one encoding, one waiting) beyond which a new one would only
// replace the waiting one: no frame is grabbed then.
inline constexpr int kEncoderBacklog = 2;
inline constexpr double kRefineDelaySeconds = 0.2;
inline constexpr int kMaxRefinePasses = 3;
inline constexpr int kMaxRefineChecks = 20;
inline constexpr double kBitrateChangeThreshold = 50'000;

// dataSaver captures at no more than 30 frames per second.
int effectiveFrameRate(int framesPerSecond, PictureQuality quality);
// The bitrate a stream starts at, in bits per second.
double initialBitrate(int frameRate, int pixelWidth, int pixelHeight, PictureQuality quality);
// The lowest bitrate adaptation goes to; with no settings stored the automatic floor applies.
double bitrateFloor(const StreamSettings* settings);
// The bitrate after a window with `skipped` back-pressure skips.
double adaptedBitrate(double current, double target, int skipped, double floor);

// Interleaved signed 16-bit stereo (left, right) from float samples; mono fills both sides.
// Returns nothing when the samples are not 32-bit floats.
std::optional<std::vector<int16_t>> convertAudio(const AudioSample& sample);
int16_t floatToInt16(float x);

}  // namespace tavlio
