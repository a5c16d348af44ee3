/*
 * Derives libx264 settings from picture size, frame rate and cores by integer arithmetic, with
 * out-of-range inputs first raised to a usable minimum.
 */
#include "encoder_tuning.h"

#include <sched.h>

#include <algorithm>
#include <limits>
#include <thread>

namespace tavlio {

namespace {

constexpr int64_t kLargePixelRate = int64_t(1920) * 1080 * 30;
constexpr int kRowsPerThread = 270;
constexpr int kMaxThreads = 8;

}  // namespace

SoftwareEncoderTuning softwareEncoderTuning(int width, int height, int fps, int cores) {
  cores = std::max(cores, 1);
  const int64_t pixelRate = int64_t(std::max(width, 1)) * std::max(height, 1) * std::max(fps, 1);
  SoftwareEncoderTuning t;
  t.preset = pixelRate >= kLargePixelRate || cores <= 2 ? "ultrafast" : "superfast";
  // 1080 rows give 1080 / 270 = 4, but four cores leave 3, so 3 threads; 200 rows divide to 0,
  // lifted to 1.
  const int byRows = std::clamp(std::max(height, 1) / kRowsPerThread, 1, kMaxThreads);
  const int byCores = cores <= 2 ? cores : cores - 1;
  t.threads = std::max(1, std::min(byRows, byCores));
  return t;
}

int64_t vbvBufferBits(int64_t bitrate, int fps) {
  const int64_t bits = std::max<int64_t>(bitrate, 0) / int64_t(std::max(fps, 1));
  // 6,000,000 bit/s at 30 fps gives 200,000 bits; the upper bound lets a caller narrow the result
  // to int.
  return std::clamp<int64_t>(bits, 1, std::numeric_limits<int>::max());
}

int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0)
      return n;
  }
  return std::max(1, int(std::thread::hardware_concurrency()));
}

}  // namespace tavlio
