// bench_screen_encode: the host's own H.264 encoder (FfmpegVideoEncoderFactory, as the host
// sets it up for a stream) over a file of raw NV12 pictures, for the picture-quality
// comparison of run_pipeline_bench: the same pictures go through the peers' encoders at the
// same bitrate and FFmpeg's ssim and psnr filters compare each decoded stream with them.
//   bench_screen_encode --in FILE.nv12 --size WxH --fps F --kbps K --out FILE.h264
//                       [--threads N]
// Writes an Annex B stream (parameter sets before every keyframe). Every picture is encoded:
// the next one is handed over only once the previous one came out (offline, nothing drops).
// Prints the time from handing a picture over to its output (p50/p95, the encoder's share of
// the latency) and the process CPU per picture.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/ffmpeg/ffmpeg_video_encoder.h"
#include "platform/linux/ffmpeg/h264_units.h"

using namespace tavlio;

namespace {

void writeNal(std::FILE* out, ByteView nal) {
  static const uint8_t start[] = {0, 0, 0, 1};
  std::fwrite(start, 1, sizeof start, out);
  std::fwrite(nal.data(), 1, nal.size(), out);
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_screen_encode --in FILE.nv12 --size WxH --fps F --kbps K "
               "--out FILE.h264 [--threads N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string in, out;
  int w = 0, h = 0, fps = 30, kbps = 8000, threads = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--in")
      in = v;
    else if (a == "--out")
      out = v;
    else if (a == "--size" && std::sscanf(v.c_str(), "%dx%d", &w, &h) == 2)
      continue;
    else if (a == "--fps")
      fps = std::atoi(v.c_str());
    else if (a == "--kbps")
      kbps = std::atoi(v.c_str());
    else if (a == "--threads")
      threads = std::atoi(v.c_str());
    else
      return usage();
  }
  if (in.empty() || out.empty() || w <= 0 || h <= 0 || fps <= 0 || kbps <= 0)
    return usage();
  std::FILE* src = std::fopen(in.c_str(), "rb");
  std::FILE* dst = std::fopen(out.c_str(), "wb");
  if (!src || !dst) {
    std::perror("bench_screen_encode");
    return 1;
  }
  FfmpegEncoderOptions options;
  options.allowHardware = false;
  options.threads = threads;
  auto made = FfmpegVideoEncoderFactory(options).create(w, h, EncoderSpecification::none);
  if (!made.ok()) {
    std::fprintf(stderr, "bench_screen_encode: no encoder (%d)\n", made.error());
    return 1;
  }
  auto encoder = std::move(made.value());
  EncoderProperties p;  // as the streamer asks (makeEncoder)
  p.realTime = true;
  p.allowFrameReordering = false;
  p.profile = H264Profile::high;
  p.averageBitrate = int64_t(kbps) * 1000;
  p.expectedFrameRate = fps;
  p.maxKeyframeInterval = 5 * fps;
  p.maxKeyframeIntervalDuration = 5;
  encoder->setProperties(p);
  if (encoder->prepareToEncode() != 0) {
    std::fprintf(stderr, "bench_screen_encode: the encoder cannot be prepared\n");
    return 1;
  }
  std::mutex lock;
  std::condition_variable changed;
  int pending = 0, frames = 0;
  const size_t size = size_t(w) * size_t(h) * 3 / 2;
  std::vector<double> times;
  double cpu = 0;
  auto cpuNow = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  for (int i = 0;; ++i) {
    auto buffer = PixelBuffer::makeNV12(w, h);
    if (std::fread(buffer->y(), 1, size, src) != size)
      break;
    const auto began = std::chrono::steady_clock::now();
    const double cpuBegan = cpuNow();
    {
      std::lock_guard<std::mutex> guard(lock);
      pending = 1;
    }
    const int32_t r =
        encoder->encode(buffer, double(i) / fps, i == 0,
                        [&](int32_t status, std::shared_ptr<const EncodedSample> sample) {
                          if (status == 0 && sample && sample->data) {
                            if (!sample->notSync && sample->sps && sample->pps) {
                              writeNal(dst, *sample->sps);
                              writeNal(dst, *sample->pps);
                            }
                            for (ByteView nal : h264Units(*sample->data))
                              writeNal(dst, nal);
                          }
                          std::lock_guard<std::mutex> guard(lock);
                          pending = 0;
                          frames += 1;
                          changed.notify_all();
                        });
    if (r != 0) {
      std::fprintf(stderr, "bench_screen_encode: frame %d refused (%d)\n", i, r);
      return 1;
    }
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return pending == 0; });
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
            .count());
    cpu += cpuNow() - cpuBegan;
  }
  encoder->completeFrames();
  encoder->invalidate();
  std::fclose(src);
  std::fclose(dst);
  std::fprintf(stderr, "bench_screen_encode: %d pictures\n", frames);
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    std::fprintf(
        stderr, "bench_screen_encode: encode p50 %.2f ms p95 %.2f ms, CPU %.2f ms/picture\n",
        times[times.size() / 2], times[times.size() * 95 / 100], 1e3 * cpu / double(times.size()));
  }
  return 0;
}
