// The streamer's arithmetic: frame rate, bitrates and the sound conversion. Pure functions.
#pragma once

#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/serial_queue.h"
#include "platform/audio_capture.h"
#include "screen/stream_settings.h"

namespace tavlio {

inline constexpr double kDefaultBitrate = 10'000'000;
inline constexpr double kAdaptWindowSeconds = 1.0;
inline constexpr double kEncoderStallSeconds = 1.0;
// Frames the encoder holds (one encoding, one waiting) beyond which a new one would only
// replace the waiting one: no frame is grabbed then.
inline constexpr int kEncoderBacklog = 2;
// How much sooner than the estimates say a frame to follow the one being encoded is taken, so
// that a slightly slower capture does not leave the encoder idle.
inline constexpr double kCaptureLeadMargin = 0.001;
inline constexpr double kRefineDelaySeconds = 0.2;
inline constexpr int kMaxRefinePasses = 3;
inline constexpr int kMaxRefineChecks = 20;
inline constexpr double kBitrateChangeThreshold = 50'000;

// When to take the frame that follows the one being encoded: as late as lets it be grabbed and
// converted by the time the encoder is free, so that it does not age waiting for the encoder.
// The times are running averages of the last encodes and captures (none yet: at once); the
// capture's is taken long (its average plus twice its average deviation), as a capture that
// comes late leaves the encoder idle and costs a frame.
struct CapturePacing {
  double encodingSince = 0;   // when the frame being encoded went in
  double encodeEstimate = 0;  // seconds an encode takes
  double leadEstimate = 0;    // seconds from a frame granted to its picture arriving
  double leadDeviation = 0;   // how far the lead strays from its average
  bool measured = false;      // an encode has been timed
  std::optional<double> grantedAt;
  WorkHandle wakeup;  // asks the capture again when the moment comes
};
void noteEncodeTime(CapturePacing& p, double seconds);
void noteCaptureLead(CapturePacing& p, double seconds);
// The earliest moment the next frame is taken while one is being encoded.
double captureStartFor(const CapturePacing& p);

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
