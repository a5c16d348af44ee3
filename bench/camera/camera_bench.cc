// bench_camera: CPU per frame and the latency from capture to a sealed frame of the camera
// pipeline at 1280x720 30 fps (a 1920x1080 camera, as the size rule captures it), against
// gst-launch capturing and encoding the same source with x264enc (zerolatency) as the peer.
//   bench_camera [--seconds N]
// The source is videotestsrc (no camera here); the latency is measured from the moment the
// appsink handed the picture over to the moment its access unit was sealed on a queue standing
// in for the server's. Prints "ratio ..." lines; never fails.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/asio_queue.h"
#include "platform/linux/camera/gst_camera.h"
#include "platform/linux/ffmpeg/ffmpeg_video_encoder.h"
#include "protocol/frame_cipher.h"
#include "protocol/payloads.h"
#include "services/camera/camera_streamer.h"

using namespace tavlio;

namespace {

// The host run and the gst-launch peer both build their pipeline from this string and the caps
// below, so a change here shifts both sides of the ratio together. is-live=true paces the source
// by the clock instead of letting it run as fast as it can.
constexpr const char* kSourceElement = "videotestsrc is-live=true pattern=ball";
constexpr const char* kSourceCaps =
    "capsfilter caps=video/x-raw,width=1920,height=1080,framerate=30/1";

// Adds user and system time. For RUSAGE_SELF that covers every thread of the process, so a caller
// takes the difference of two readings to charge one interval.
double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Records, per encoded frame, how long after its capture it was sealed on the "net" queue.
struct Latencies {
  // Guards seconds, which tasks on net append to while the main thread clears and reads it. frames
  // is atomic instead, so it is counted and read without the lock.
  std::mutex lock;
  std::vector<double> seconds;
  std::atomic<int> frames{0};
};

// An encoder that hands each output, with its picture's capture time, to `net`, where the access
// unit is laid out as a cameraFrame and sealed, as the server would.
class TimedEncoder : public VideoEncoder {
 public:
  TimedEncoder(std::unique_ptr<VideoEncoder> inner,
               std::shared_ptr<SerialQueue> net,
               std::shared_ptr<FrameCipher> cipher,
               std::shared_ptr<Latencies> latencies)
      : inner_(std::move(inner)),
        net_(std::move(net)),
        cipher_(std::move(cipher)),
        latencies_(std::move(latencies)) {}
  int32_t setProperties(const EncoderProperties& p) override { return inner_->setProperties(p); }
  int32_t prepareToEncode() override { return inner_->prepareToEncode(); }
  int32_t setAverageBitrate(int64_t b) override { return inner_->setAverageBitrate(b); }
  int32_t encode(PixelBufferRef buffer,
                 double presentationTime,
                 bool forceKeyframe,
                 EncoderOutputHandler handler) override {
    // The wrapped handler captures copies of the shared pointers rather than this, so an output
    // delivered late doesn't depend on this object still being alive.
    return inner_->encode(
        std::move(buffer), presentationTime, forceKeyframe,
        [handler, presentationTime, net = net_, cipher = cipher_, latencies = latencies_](
            int32_t status, std::shared_ptr<const EncodedSample> sample) {
          // A failed or empty output leaves no latency entry but still reaches the caller's
          // handler below.
          if (status == 0 && sample && sample->data) {
            // The task holds its own reference to the sample, which keeps the data alive until net
            // runs it and leaves the handler free to take the original.
            net->async([presentationTime, net, cipher, latencies, sample] {
              Bytes payload = encodeVideoFrame(!sample->notSync, *sample->data);
              // Sealing in place writes the tag into the buffer's tail, so the room for it has to
              // be there first.
              payload.resize(payload.size() + FrameCipher::kTagSize);
              (void)cipher->sealInPlace(payload);
              std::lock_guard guard(latencies->lock);
              // Both times are in seconds, and the difference means something only while
              // presentationTime is on the same clock as net->now().
              latencies->seconds.push_back(net->now() - presentationTime);
            });
          }
          handler(status, std::move(sample));
        });
  }
  void completeFrames() override { inner_->completeFrames(); }
  void invalidate() override { inner_->invalidate(); }

 private:
  std::unique_ptr<VideoEncoder> inner_;
  std::shared_ptr<SerialQueue> net_;
  std::shared_ptr<FrameCipher> cipher_;
  std::shared_ptr<Latencies> latencies_;
};

class TimedEncoders : public VideoEncoderFactory {
 public:
  TimedEncoders(std::shared_ptr<VideoEncoderFactory> inner,
                std::shared_ptr<SerialQueue> net,
                std::shared_ptr<Latencies> latencies)
      : inner_(std::move(inner)), net_(std::move(net)), latencies_(std::move(latencies)) {}
  Result<std::unique_ptr<VideoEncoder>, int32_t> create(int w,
                                                        int h,
                                                        EncoderSpecification s) override {
    auto made = inner_->create(w, h, s);
    if (!made)
      return unexpected(made.error());
    return std::unique_ptr<VideoEncoder>(
        new TimedEncoder(std::move(made.value()), net_, cipher_, latencies_));
  }

 private:
  std::shared_ptr<VideoEncoderFactory> inner_;
  std::shared_ptr<SerialQueue> net_;
  std::shared_ptr<Latencies> latencies_;
  // One cipher is shared by every encoder this factory makes. It is used only inside tasks on the
  // serial net queue, so seals don't overlap. The key is fixed: its bytes run 1, 8, 15 up to 218.
  std::shared_ptr<FrameCipher> cipher_ = [] {
    uint8_t raw[32];
    for (int i = 0; i < 32; ++i)
      raw[i] = uint8_t(7 * i + 1);
    return std::make_shared<FrameCipher>(SymmetricKey(raw));
  }();
};

// Takes the vector by value so that sorting leaves the caller's order alone. With 10 values, p =
// 0.5 picks index 5 and p = 0.99 picks index 9 (9.9 cut down); the min keeps p = 1 from reading
// past the end.
double percentile(std::vector<double> v, double p) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Times are kept in seconds; main multiplies by 1e3 to print milliseconds.
struct HostFigures {
  int frames = 0;
  double cpuPerFrame = 0;
  double p50 = 0, p99 = 0;
};

HostFigures runHost(double seconds) {
  auto session = std::make_shared<AsioQueue>("kestrow.camera.session");
  auto video = std::make_shared<AsioQueue>("kestrow.camera.video");
  auto encode = std::make_shared<AsioQueue>("kestrow.camera.encode");
  auto net = std::make_shared<AsioQueue>("kestrow.net");
  auto latencies = std::make_shared<Latencies>();
  FfmpegEncoderOptions options;
  options.encodeQueue = encode;
  CameraStreamerServices s;
  s.sessionQueue = session;
  s.videoQueue = video;
  s.camera = std::make_shared<GstCameraService>(
      GstCameraOptions{std::string(kSourceElement) + " ! " + kSourceCaps});
  s.encoders = std::make_shared<TimedEncoders>(
      std::make_shared<FfmpegVideoEncoderFactory>(options), net, latencies);
  s.viewingAllowed = [] { return true; };
  auto streamer = std::make_shared<CameraStreamer>(s);
  streamer->onFrame = [latencies](std::shared_ptr<const Bytes>, bool) { latencies->frames++; };

  std::atomic<bool> started{false};
  // Whatever state is reported first ends the wait below, so a camera that fails to start prints a
  // message and the run goes on instead of hanging.
  streamer->start(false, [&](CameraState state, std::optional<std::string> message) {
    if (state != CameraState::live)
      std::fprintf(stderr, "bench_camera: the camera did not start (%s)\n",
                   message.value_or("no message").c_str());
    started = true;
  });
  while (!started)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // One second to settle (encoder choice, first keyframe), then the measured interval.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  {
    // Drops the latencies of the settling second. The frame counter isn't reset; framesBefore is
    // subtracted from it instead.
    std::lock_guard guard(latencies->lock);
    latencies->seconds.clear();
  }
  const int framesBefore = latencies->frames;
  const double cpuBefore = cpuSeconds(RUSAGE_SELF);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
  HostFigures f;
  f.frames = latencies->frames - framesBefore;
  streamer->stop();
  // An empty sync returns once the tasks queued before it have run, so seals already waiting on
  // net are recorded before the percentiles are taken. Those may include frames that came after
  // f.frames was read.
  session->sync([] {});
  video->sync([] {});
  net->sync([] {});
  f.cpuPerFrame = f.frames ? cpu / f.frames : 0;
  std::lock_guard guard(latencies->lock);
  f.p50 = percentile(latencies->seconds, 0.5);
  f.p99 = percentile(latencies->seconds, 0.99);
  for (auto* q : {session.get(), video.get(), encode.get(), net.get()})
    q->stop();
  return f;
}

// gst-launch's CPU per frame for the same source, converted, scaled and encoded.
double runPeer(double seconds) {
  // The source ends itself after this many buffers, so gst-launch exits without being stopped: 10
  // s gives 300 frames. main keeps seconds at 1 or more, so the division at the end is never by
  // zero.
  const int frames = int(seconds * 30);
  const std::string launch =
      std::string(kSourceElement) + " num-buffers=" + std::to_string(frames) + " ! " +
      kSourceCaps +
      " ! videoconvert ! videoscale ! video/x-raw,format=NV12,width=1280,height=720 ! "
      "x264enc tune=zerolatency speed-preset=veryfast bitrate=2500 key-int-max=60 ! fakesink";
  pid_t pid = fork();
  if (pid == 0) {
    // exec turns the shell into gst-launch, so the pid waited for below is the encoder process
    // itself.
    std::string command = "exec gst-launch-1.0 -q " + launch + " >/dev/null 2>&1";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stdio buffers inherited
    // from the parent, and the nonzero status makes the parent report that the peer didn't run.
    _exit(127);
  }
  int status = 0;
  rusage u{};
  // wait4 returns the usage of this child alone, so no earlier reading has to be subtracted. The
  // exit code is looked at only after WIFEXITED holds, since it means nothing for a child killed
  // by a signal.
  if (pid < 0 || wait4(pid, &status, 0, &u) < 0 || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_camera: gst-launch-1.0 with x264enc did not run\n");
    return 0;
  }
  const double cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                     double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  // The child's whole life is charged, its start-up included, while the host's figure leaves its
  // start and settling second out.
  return cpu / frames;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  // Arguments are read in pairs, so a last one without a value is ignored. Text that isn't a
  // number reads as 0 and is raised to 1 second.
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--seconds")
      seconds = std::max(1.0, std::atof(argv[i + 1]));
  HostFigures host = runHost(seconds);
  std::printf("host: %d frames in %.0f s (%.1f fps), CPU %.2f ms per frame\n", host.frames,
              seconds, host.frames / seconds, host.cpuPerFrame * 1e3);
  std::printf("host: capture to sealed frame p50 %.1f ms, p99 %.1f ms\n", host.p50 * 1e3,
              host.p99 * 1e3);
  const double peer = runPeer(seconds);
  // 0 means the peer didn't run; its figures and the ratio are then left out and the exit code
  // stays 0.
  if (peer > 0) {
    std::printf("peer (gst-launch, x264enc zerolatency veryfast): CPU %.2f ms per frame\n",
                peer * 1e3);
    std::printf("ratio CPU per frame host/peer: %.2f (goal <= 1.0)\n", host.cpuPerFrame / peer);
  }
  return 0;
}
