// The screen pipeline on the run's X display ($DISPLAY):
//   Pipeline1080p30  per-frame grab, BGRA->NV12, H.264, seal and socket-write times and the host
//                    total (p50/p95/p99), one frame every 1/30 s, against the 33.3 ms a frame
//                    may take at 30 fps. The sealed frames go over a loopback TCP connection
//                    that a thread drains. With TAVLIO_BENCH_PAINTER=1 in the environment the
//                    picture is left to a running bench_screen_painter (run_pipeline_bench
//                    does this); otherwise a bar moving every frame is painted here.
//   Pipeline1080p60  the same at 60 fps with the host's encoder options, and
//   Pipeline1080p60Ultrafast with libx264's ultrafast preset (what the peers use);
//   StillDesktop     CPU and bytes per second of the whole streamer while nothing changes;
//   MovingDesktop    the same with a picture changing 30 times a second;
//   X11GrabPeer      ffmpeg's x11grab + libx264 on the same moving picture, the peer.
// Prints ratios at the end; never fails.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <libyuv/convert_from_argb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/asio_queue.h"
#include "platform/linux/ffmpeg/ffmpeg_png_encoder.h"
#include "platform/linux/ffmpeg/ffmpeg_video_encoder.h"
#include "platform/linux/x11/randr_displays.h"
#include "platform/linux/x11/shm_image.h"
#include "platform/linux/x11/x11_screen_capture.h"
#include "protocol/frame_cipher.h"
#include "protocol/message_type.h"
#include "protocol/payloads.h"
#include "screen/screen_streamer.h"
#include "screen/stream_math.h"

namespace tavlio {
namespace {

// Times the screen path stage by stage and as a whole streamer, then boils a few figures down to
// ratios. Each benchmark first asks haveDisplay for the size, then drives a Mover for changing
// pixels; the pipeline runs also push sealed frames into a LoopbackSink. Most figures go to Google
// Benchmark's counters, while the few that must be compared across benchmarks are left in this map
// under string keys. main runs the benchmarks first and calls printRatios afterwards, because the
// map is filled only as they run. A key that is absent means its benchmark was filtered out or
// skipped.
std::map<std::string, double> results;

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Nearest-rank pick without interpolation. The vector is taken by value because it is sorted here,
// while callers keep theirs in frame order. With 300 samples p = 0.5 picks index 150; the min
// keeps p = 1 from indexing one past the end.
double percentile(std::vector<double> v, double p) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// User plus system time. RUSAGE_SELF covers all threads of this process; RUSAGE_CHILDREN counts
// only children that have ended and been waited for, so it has to be read after the child is
// finished.
double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A window across the screen whose bar moves every paint().
class Mover {
 public:
  Mover(int w, int h) : d_(XOpenDisplay(nullptr)), w_(w), h_(h) {
    XSetWindowAttributes a{};
    // Keeps a window manager from placing, decorating or resizing the window, so it covers the
    // area from 0,0 exactly as asked.
    a.override_redirect = True;
    a.background_pixel = 0x202020;
    win_ =
        XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, unsigned(w), unsigned(h), 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d_, win_);
    gc_ = XCreateGC(d_, win_, 0, nullptr);
    XSync(d_, False);
  }
  ~Mover() {
    XFreeGC(d_, gc_);
    XDestroyWindow(d_, win_);
    XCloseDisplay(d_);
  }
  void paint() {
    step_ += 1;
    XClearWindow(d_, win_);
    // Only the low byte varies, from 0 to 254, so red stays full and the bar shifts towards
    // magenta: step 7 gives 280 % 255 = 25, hence 0xff0019.
    XSetForeground(d_, gc_, 0xff0000u + unsigned(step_ * 40 % 255));
    // The bar moves 24 px per step and wraps at the width; at 1920 px it is back at the left edge
    // after 80 steps.
    XFillRectangle(d_, win_, gc_, (step_ * 24) % w_, 0, 200, unsigned(h_));
    XDrawString(d_, win_, gc_, 40, 40 + step_ % 400, "tavlio", 6);
    // Waits until the server has carried out the drawing. The grab uses another connection, and
    // without this round trip it could run before these requests are processed.
    XSync(d_, False);
  }
  // Paints `rate` times a second on its own thread until stop().
  void run(double rate) {
    thread_ = std::thread([this, rate] {
      while (!stop_) {
        paint();
        std::this_thread::sleep_for(std::chrono::duration<double>(1.0 / rate));
      }
    });
  }
  // Must be called after run() and before destruction, since destroying a thread that is still
  // joinable ends the process. It is harmless if run() was never called. stop_ is not cleared
  // again, so one Mover supports a single run().
  void stop() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
  }

 private:
  Display* d_;
  Window win_;
  GC gc_;
  int w_, h_;
  int step_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A connected loopback TCP pair; the far end is drained by a thread, as a phone would read.
class LoopbackSink {
 public:
  LoopbackSink() {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port is left at 0, so the kernel picks a free one; getsockname writes it back into addr,
    // which the connect below then uses.
    if (bind(server, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(server, 1) != 0 ||
        getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      close(server);
      return;
    }
    send_ = socket(AF_INET, SOCK_STREAM, 0);
    // This succeeds before accept is called, because the kernel completes the handshake for a
    // listening socket. That lets one thread set up both ends.
    if (connect(send_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
      close(server);
      close(send_);
      // Marks the sink as unusable for ok() and keeps the destructor from closing the same
      // descriptor a second time.
      send_ = -1;
      return;
    }
    int one = 1;
    // Turns off Nagle's algorithm, so the short tail of a frame is not held back waiting for an
    // acknowledgement.
    setsockopt(send_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    receive_ = accept(server, nullptr, nullptr);
    close(server);
    drain_ = std::thread([fd = receive_] {
      std::vector<uint8_t> b(1 << 20);
      while (read(fd, b.data(), b.size()) > 0) {
      }
    });
  }
  // The order matters: shutdown makes the blocked read return, so the thread can be joined, and
  // only then are the descriptors closed. Closing first could leave the thread reading a number
  // that has been reused.
  ~LoopbackSink() {
    if (send_ >= 0)
      shutdown(send_, SHUT_RDWR);
    if (drain_.joinable())
      drain_.join();
    if (send_ >= 0)
      close(send_);
    if (receive_ >= 0)
      close(receive_);
  }
  bool ok() const { return send_ >= 0 && receive_ >= 0; }
  bool write(const Bytes& frame) {
    size_t done = 0;
    while (done < frame.size()) {
      // send may take only part of the frame, hence the loop. MSG_NOSIGNAL turns a closed peer
      // into an error return instead of a SIGPIPE that would kill the benchmark.
      const ssize_t n = ::send(send_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      done += size_t(n);
    }
    return true;
  }

 private:
  int send_ = -1, receive_ = -1;
  std::thread drain_;
};

// What the session connection does to a videoFrame once the streamer handed it over: the
// payload, the sealed inner frame (type + payload), the outer header.
Bytes sealVideoFrame(FrameCipher& cipher, bool keyframe, ByteView accessUnit) {
  const Bytes payload = encodeVideoFrame(keyframe, accessUnit);
  Bytes inner;
  inner.reserve(1 + payload.size());
  inner.push_back(uint8_t(MessageType::videoFrame));
  inner.insert(inner.end(), payload.begin(), payload.end());
  // A failed seal yields an empty frame, which LoopbackSink::write accepts without sending
  // anything.
  auto sealed = cipher.seal(inner);
  if (!sealed.ok())
    return {};
  Bytes frame;
  frame.reserve(5 + sealed->size());
  frame.push_back(uint8_t(MessageType::sealed));
  // The outer header is one type byte and the sealed length in four bytes, highest first: 70000
  // goes out as 00 01 11 70.
  const uint32_t n = uint32_t(sealed->size());
  for (int shift : {24, 16, 8, 0})
    frame.push_back(uint8_t(n >> shift));
  frame.insert(frame.end(), sealed->begin(), sealed->end());
  return frame;
}

// Caps the size at 1920 x 1080 and clears the lowest bit, because NV12 halves the chroma in both
// directions: a width of 1367 becomes 1366. On failure the benchmark is already marked as skipped,
// and the caller only has to return.
bool haveDisplay(benchmark::State& state, int* w, int* h) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    state.SkipWithError("no X display ($DISPLAY)");
    return false;
  }
  *w = std::min(1920, DisplayWidth(d, DefaultScreen(d))) & ~1;
  *h = std::min(1080, DisplayHeight(d, DefaultScreen(d))) & ~1;
  XCloseDisplay(d);
  return true;
}

// One frame every 1/fps s through grab, convert, encode, seal and write. `preset` empty: the
// host's own encoder options; otherwise that libx264 preset, to show what it would change.
void runPipeline(benchmark::State& state, int fps, const std::string& preset) {
  int w = 0, h = 0;
  if (!haveDisplay(state, &w, &h))
    return;
  Display* d = XOpenDisplay(nullptr);
  auto image = ShmImage::create(d, w, h);
  FfmpegEncoderOptions options;
  if (!preset.empty())
    options.x264Preset = preset;
  auto made = FfmpegVideoEncoderFactory(options).create(w, h, EncoderSpecification::none);
  if (!image || !made.ok()) {
    state.SkipWithError("no shared-memory image or no encoder");
    image.reset();
    XCloseDisplay(d);
    return;
  }
  auto encoder = std::move(made.value());
  EncoderProperties p;
  p.expectedFrameRate = fps;
  p.averageBitrate = int64_t(initialBitrate(fps, w, h, PictureQuality::automatic));
  // Both limits describe the same five seconds, once in frames (150 at 30 fps) and once in time.
  p.maxKeyframeInterval = 5 * fps;
  p.maxKeyframeIntervalDuration = 5;
  encoder->setProperties(p);
  encoder->prepareToEncode();
  // Only the presence of the variable counts, not its value.
  const bool externalPainter = std::getenv("TAVLIO_BENCH_PAINTER") != nullptr;
  std::unique_ptr<Mover> mover;
  if (!externalPainter)
    mover = std::make_unique<Mover>(w, h);
  uint8_t keyBytes[32];
  // Any 32 bytes would do, as the far end throws the sealed frames away without opening them.
  for (int i = 0; i < 32; ++i)
    keyBytes[i] = uint8_t(i * 37 + 11);
  FrameCipher cipher{SymmetricKey(keyBytes)};
  LoopbackSink sink;
  if (!sink.ok()) {
    state.SkipWithError("no loopback TCP connection");
    encoder->invalidate();
    image.reset();
    XCloseDisplay(d);
    return;
  }
  std::vector<double> grab, convert, encode, seal, write, total;
  size_t bytes = 0;
  double t = 0;
  auto next = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Painting and waiting both happen before t0, so neither is part of the measured frame time.
    if (mover)
      mover->paint();
    std::this_thread::sleep_until(next);
    // Advances from the previous deadline, not from now, so small delays do not add up. After an
    // overrun sleep_until returns at once until the schedule is caught up.
    next += std::chrono::microseconds(1'000'000 / fps);
    const auto t0 = std::chrono::steady_clock::now();
    image->grab(0, 0);
    const auto t1 = std::chrono::steady_clock::now();
    auto buffer = PixelBuffer::makeNV12(w, h);
    // libyuv names ARGB by its little-endian word, which is B, G, R, A in memory. The convert time
    // also includes allocating the buffer just above.
    libyuv::ARGBToNV12(image->pixels(), image->stride(), buffer->y(), buffer->yStride(),
                       buffer->uv(), buffer->uvStride(), w, h);
    const auto t2 = std::chrono::steady_clock::now();
    // The encoder answers on its own queue: the stage lasts until it has.
    std::vector<std::shared_ptr<const EncodedSample>> out;
    std::promise<void> answered;
    // A return of 0 means the frame was accepted, and the wait then lasts until the callback has
    // fulfilled the promise. The callback holds references to out and answered, so this iteration
    // must not end before that. A refused frame is not waited for and leaves out empty.
    if (encoder->encode(buffer, t, t == 0, [&](int32_t, std::shared_ptr<const EncodedSample> s) {
          if (s && s->data)
            out.push_back(std::move(s));
          answered.set_value();
        }) == 0)
      answered.get_future().wait();
    const auto t3 = std::chrono::steady_clock::now();
    std::vector<Bytes> frames;
    for (const auto& s : out) {
      frames.push_back(sealVideoFrame(cipher, !s->notSync, *s->data));
      bytes += frames.back().size();
    }
    const auto t4 = std::chrono::steady_clock::now();
    for (const Bytes& f : frames)
      sink.write(f);
    const auto t5 = std::chrono::steady_clock::now();
    // Stream time advances by the nominal interval, whatever the wall clock says.
    t += 1.0 / fps;
    grab.push_back(seconds(t1 - t0) * 1e3);
    convert.push_back(seconds(t2 - t1) * 1e3);
    encode.push_back(seconds(t3 - t2) * 1e3);
    seal.push_back(seconds(t4 - t3) * 1e3);
    write.push_back(seconds(t5 - t4) * 1e3);
    total.push_back(seconds(t5 - t0) * 1e3);
    // Google Benchmark expects seconds here, while the vectors hold milliseconds.
    state.SetIterationTime(seconds(t5 - t0));
  }
  encoder->invalidate();
  const bool shm = image->usesShm();
  image.reset();  // before its connection
  XCloseDisplay(d);
  for (auto& [name, v] :
       {std::pair{"grab", &grab}, std::pair{"convert", &convert}, std::pair{"encode", &encode},
        std::pair{"seal", &seal}, std::pair{"write", &write}, std::pair{"total", &total}}) {
    for (auto [label, q] : {std::pair{"p50", 0.5}, std::pair{"p95", 0.95}, std::pair{"p99", 0.99}})
      state.counters[std::string(name) + "_" + label + "_ms"] = percentile(*v, q);
  }
  // The max avoids dividing by zero when no frame was timed.
  state.counters["kB_per_frame"] =
      double(bytes) / 1024.0 / double(std::max<size_t>(1, total.size()));
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + (shm ? " shm" : " no-shm"));
  // Only the 30 fps run with the host's options feeds the ratios, so the 60 fps runs cannot
  // overwrite its figures.
  if (fps == 30 && preset.empty()) {
    results["total_p99_ms"] = percentile(total, 0.99);
    results["total_p50_ms"] = percentile(total, 0.5);
  }
}

void Pipeline1080p30(benchmark::State& state) {
  runPipeline(state, 30, "");
}
void Pipeline1080p60(benchmark::State& state) {
  runPipeline(state, 60, "");
}
void Pipeline1080p60Ultrafast(benchmark::State& state) {
  runPipeline(state, 60, "ultrafast");
}

// The whole streamer for `duration` seconds; CPU share and bytes per second.
void runStreamer(benchmark::State& state, bool moving, const char* key) {
  int w = 0, h = 0;
  if (!haveDisplay(state, &w, &h))
    return;
  auto displays = RandrDisplays::open();
  auto capture = std::make_shared<AsioQueue>("kestrow.capture");
  auto audio = std::make_shared<AsioQueue>("kestrow.audio");
  auto control = std::make_shared<AsioQueue>("control");
  auto streamer = std::make_shared<ScreenStreamer>(
      ScreenStreamerServices{capture, audio, control, std::make_shared<X11ScreenCapture>(),
                             std::make_shared<FfmpegVideoEncoderFactory>(), nullptr, nullptr});
  std::atomic<size_t> bytes{0}, frames{0};
  // Runs outside this thread while the loop below sleeps, which is why the counters are atomic.
  streamer->onFrame = [&](std::shared_ptr<const Bytes> data, bool) {
    bytes += data->size();
    frames += 1;
  };
  // Created for the still case too: painted once, it covers the desktop with a picture that does
  // not change.
  Mover mover(w, h);
  mover.paint();
  const double duration = 4.0;
  for (auto _ : state) {
    std::atomic<bool> started{false};
    streamer->start(
        StreamSettings{displays->mainDisplayID(), w, h, 30, PictureQuality::automatic, false},
        [&](Result<void, StreamerError>) { started = true; });
    while (!started)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The first second (keyframe and refinement passes) is not counted.
    if (moving)
      mover.run(30);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const size_t b0 = bytes;
    // The whole process is counted, so the moving case includes the Mover's own thread; work done
    // inside the X server is not.
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(duration));
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    const double wall = seconds(std::chrono::steady_clock::now() - t0);
    mover.stop();
    std::atomic<bool> stopped{false};
    // The callback writes to a local, so the loop below has to see it before the scope ends.
    streamer->stop([&] { stopped = true; });
    while (!stopped)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.counters["cpu_percent"] = 100 * cpu / wall;
    state.counters["bytes_per_second"] = double(bytes - b0) / wall;
    // Kept as a share of one core, not a percentage: 0.6 s of CPU over 4 s is 0.15 here and 15 in
    // the counter.
    results[std::string(key) + "_cpu"] = cpu / wall;
  }
  capture->stop();
  audio->stop();
  control->stop();
}

void StillDesktop(benchmark::State& state) {
  runStreamer(state, false, "still");
}
void MovingDesktop(benchmark::State& state) {
  runStreamer(state, true, "moving");
}

void X11GrabPeer(benchmark::State& state) {
  int w = 0, h = 0;
  if (!haveDisplay(state, &w, &h))
    return;
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  Mover mover(w, h);
  for (auto _ : state) {
    mover.run(30);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    // Cannot be null here: haveDisplay has already opened the display named by this variable.
    const char* display = std::getenv("DISPLAY");
    const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string cmd =
        "ffmpeg -loglevel error -nostdin -f x11grab -framerate 30 -video_size " + size + " -i " +
        display +
        " -t 5 -c:v libx264 -preset superfast -tune zerolatency -bf 0 "
        "-f null - >/dev/null 2>&1";
    // Blocks until ffmpeg has ended and been waited for, which is what makes its CPU time show up
    // in RUSAGE_CHILDREN. Its startup is part of both cpu and wall.
    const int rc = std::system(cmd.c_str());
    const double wall = seconds(std::chrono::steady_clock::now() - t0);
    const double cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
    mover.stop();
    if (rc != 0) {
      state.SkipWithError("ffmpeg x11grab failed");
      return;
    }
    state.counters["cpu_percent"] = 100 * cpu / wall;
    results["peer_cpu"] = cpu / wall;
  }
}

// 300 frames at 30 fps, like 600 at 60 fps, make about ten seconds of stream. Manual time reports
// t0 to t5 and leaves out the pacing sleep.
BENCHMARK(Pipeline1080p30)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Pipeline1080p60)->Iterations(600)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Pipeline1080p60Ultrafast)
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// One iteration is enough, as the function measures its own fixed window; it also matches a Mover
// that can run only once.
BENCHMARK(StillDesktop)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(MovingDesktop)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(X11GrabPeer)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void printRatios() {
  // Looks keys up with find, so asking for a missing one gives 0 without adding it to the map.
  auto get = [](const char* k) {
    auto it = results.find(k);
    return it == results.end() ? 0.0 : it->second;
  };
  // Above 1 the slow frames still fit the budget: a p99 of 18.5 ms gives 1.80.
  if (double p99 = get("total_p99_ms"); p99 > 0)
    std::printf("ratio frame budget / p99 per-frame time at 1080p30: %.2f (goal \u2265 1.00)\n",
                33.3 / p99);
  else
    std::printf("ratio frame budget / p99 per-frame time: not measured\n");
  if (double p50 = get("total_p50_ms"); p50 > 0)
    std::printf("ratio 25 ms / p50 host total at 1080p30: %.2f (goal \u2265 1.00)\n", 25.0 / p50);
  // These are CPU shares of one core. The still share is raised to at least 0.001 before dividing,
  // so an idle streamer cannot cause a division by zero: 0.3 moving against 0 still prints 300.0.
  const double moving = get("moving_cpu"), still = get("still_cpu"), peer = get("peer_cpu");
  if (moving > 0 && still >= 0)
    std::printf(
        "ratio moving / still desktop CPU: %.1f (goal \u2265 10.0; a still screen costs "
        "almost nothing)\n",
        moving / std::max(still, 1e-3));
  // The peer is on top of the fraction, so more than 1 means the streamer used less CPU: 0.45
  // against 0.3 prints 1.50.
  if (moving > 0 && peer > 0)
    std::printf("ratio x11grab peer CPU / ours on a moving desktop: %.2f (goal \u2265 1.00)\n",
                peer / moving);
  else
    std::printf("ratio x11grab peer CPU / ours: not measured\n");
}

}  // namespace
}  // namespace tavlio

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tavlio::printRatios();
  return 0;
}
