#include "ffmpeg_video_encoder.h"

#include <deque>
#include <optional>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "base/asio_queue.h"
#include "ffmpeg_codec_session.h"
#include "quiet_probe.h"

namespace tavlio {

namespace {

constexpr int32_t kNotPrepared = -1;

const char* describe(EncoderBackend b) {
  switch (b) {
    case EncoderBackend::vaapi:
      return "VA-API hardware (h264_vaapi)";
    case EncoderBackend::nvenc:
      return "NVENC hardware (h264_nvenc)";
    case EncoderBackend::x264:
      return "libx264 (software)";
  }
  return "";
}

struct Job {
  PixelBufferRef buffer;
  double presentationTime = 0;
  bool forceKeyframe = false;
  EncoderOutputHandler handler;
};

// What the encoder object and the work it posts share. The codec session belongs to the
// caller until the first picture is submitted and to the encode queue from then on.
struct EncodeState {
  explicit EncodeState(std::unique_ptr<FfmpegCodecSession> s) : session(std::move(s)) {}

  std::unique_ptr<FfmpegCodecSession> session;
  // Held while a handler runs, so that invalidate() returns only once none runs. Recursive: a
  // handler may end up dropping the encoder (and so invalidating it) on this thread.
  std::recursive_mutex lock;
  // under lock
  std::optional<Job> waiting;
  bool scheduled = false;
  bool invalidated = false;
  std::optional<int64_t> bitrate;
  // encode queue: handlers of pictures the codec has, oldest first
  std::deque<EncoderOutputHandler> sent;

  void deliver(EncoderOutputHandler& h, int32_t status, std::shared_ptr<const EncodedSample> s) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!invalidated && h)
      h(status, std::move(s));
  }

  void receive() {
    session->receive([this](int32_t status, std::shared_ptr<const EncodedSample> sample) {
      if (sent.empty())
        return;
      EncoderOutputHandler h = std::move(sent.front());
      sent.pop_front();
      deliver(h, status, std::move(sample));
    });
  }

  // encode queue: encodes the waiting picture, and the next one if it came meanwhile.
  void runWaiting() {
    while (true) {
      Job job;
      std::optional<int64_t> newBitrate;
      {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (invalidated || !waiting) {
          scheduled = false;
          return;
        }
        job = std::move(*waiting);
        waiting.reset();
        newBitrate = std::exchange(bitrate, std::nullopt);
      }
      if (newBitrate)
        session->setBitrate(*newBitrate);
      const int32_t r = session->send(job.buffer, job.presentationTime, job.forceKeyframe);
      job.buffer.reset();  // the codec keeps its own reference while it needs the picture
      if (r != 0) {
        deliver(job.handler, r, nullptr);
        continue;
      }
      sent.push_back(std::move(job.handler));
      receive();
    }
  }

  // encode queue: every submitted picture's output, then a fresh codec stream.
  void complete() {
    runWaiting();
    if (!session->isOpen() || sent.empty())
      return;
    // Draining ends the codec's stream: it is reopened before the next frame.
    session->endStream();
    receive();
    while (!sent.empty()) {
      EncoderOutputHandler h = std::move(sent.front());
      sent.pop_front();
      deliver(h, AVERROR_EOF, nullptr);
    }
    session->open(session->properties());
  }
};

class FfmpegVideoEncoder : public VideoEncoder {
 public:
  FfmpegVideoEncoder(std::unique_ptr<FfmpegCodecSession> session,
                     std::shared_ptr<SerialQueue> queue)
      : width_(session->width()),
        height_(session->height()),
        software_(session->backend() == EncoderBackend::x264),
        state_(std::make_shared<EncodeState>(std::move(session))),
        queue_(std::move(queue)) {}
  ~FfmpegVideoEncoder() override { invalidate(); }

  int32_t setProperties(const EncoderProperties& p) override {
    properties_ = p;
    return 0;
  }

  int32_t prepareToEncode() override {
    if (invalidated_)
      return kNotPrepared;
    int32_t r = 0;
    if (submitted_)
      onQueue([&] { r = state_->session->open(properties_); });
    else
      r = state_->session->open(properties_);
    prepared_ = r == 0;
    return r;
  }

  int32_t setAverageBitrate(int64_t bps) override {
    properties_.averageBitrate = bps;
    if (!prepared_)
      return kNotPrepared;
    if (!software_)
      return AVERROR(ENOSYS);
    std::lock_guard<std::recursive_mutex> guard(state_->lock);
    state_->bitrate = bps;
    return 0;
  }

  int32_t encode(PixelBufferRef buffer,
                 double presentationTime,
                 bool forceKeyframe,
                 EncoderOutputHandler handler) override {
    if (!prepared_ || invalidated_ || !buffer)
      return kNotPrepared;
    if (buffer->width() != width_ || buffer->height() != height_)
      return AVERROR(EINVAL);
    std::optional<Job> dropped;
    {
      std::lock_guard<std::recursive_mutex> guard(state_->lock);
      Job job{std::move(buffer), presentationTime, forceKeyframe, std::move(handler)};
      if (state_->waiting) {
        job.forceKeyframe = job.forceKeyframe || state_->waiting->forceKeyframe;
        dropped = std::move(state_->waiting);
      }
      state_->waiting = std::move(job);
      if (!state_->scheduled) {
        state_->scheduled = true;
        queue_->async([s = state_] { s->runWaiting(); });
      }
    }
    submitted_ = true;
    if (dropped && dropped->handler)
      dropped->handler(0, nullptr);
    return 0;
  }

  void completeFrames() override {
    if (!prepared_ || invalidated_)
      return;
    onQueue([s = state_] { s->complete(); });
  }

  void invalidate() override {
    if (invalidated_)
      return;
    invalidated_ = true;
    prepared_ = false;
    {
      std::lock_guard<std::recursive_mutex> guard(state_->lock);
      state_->invalidated = true;
      state_->waiting.reset();
    }
    // The codec is freed on its own queue, after a picture it may be encoding right now.
    queue_->async([s = state_] {
      s->sent.clear();
      s->session->close();
    });
  }

 private:
  template <typename Fn>
  void onQueue(Fn&& fn) {
    if (queue_->isCurrent())
      fn();
    else
      queue_->sync(std::forward<Fn>(fn));
  }

  const int width_;
  const int height_;
  const bool software_;
  // the caller's thread
  EncoderProperties properties_;
  bool prepared_ = false;
  bool submitted_ = false;
  bool invalidated_ = false;
  std::shared_ptr<EncodeState> state_;
  std::shared_ptr<SerialQueue> queue_;
};

}  // namespace

FfmpegVideoEncoderFactory::FfmpegVideoEncoderFactory(FfmpegEncoderOptions options)
    : options_(std::move(options)) {
  // libav prints informational lines by default; the host keeps its output to what it says
  // itself. A level someone set on purpose is left alone.
  if (av_log_get_level() == AV_LOG_INFO)
    av_log_set_level(AV_LOG_ERROR);
  backends_ = makeBackends();
}

std::shared_ptr<SerialQueue> FfmpegVideoEncoderFactory::encodeQueue() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!options_.encodeQueue) {
    // The last owner may be a handler on the queue's own thread, which cannot join itself:
    // the queue is then ended from a thread of its own.
    options_.encodeQueue =
        std::shared_ptr<AsioQueue>(new AsioQueue("kestrow.encode"), [](AsioQueue* q) {
          if (q->isCurrent())
            std::thread([q] { delete q; }).detach();
          else
            delete q;
        });
  }
  return options_.encodeQueue;
}

namespace {

// One FFmpeg back end, probed by a real open at the asked size; the fallback decorator above it
// orders the back ends and remembers the hardware ones that failed.
class BackendFactory : public VideoEncoderFactory {
 public:
  BackendFactory(EncoderBackend backend,
                 FfmpegEncoderOptions options,
                 std::function<std::shared_ptr<SerialQueue>()> encodeQueue)
      : backend_(backend), options_(std::move(options)), encodeQueue_(std::move(encodeQueue)) {
    options_.encodeQueue.reset();  // work on the queue must not keep the queue alive
  }

  Result<std::unique_ptr<VideoEncoder>, int32_t>
  create(int width, int height, EncoderSpecification specification) override {
    const bool lowLatency = specification == EncoderSpecification::lowLatencyHardware;
    auto session =
        std::make_unique<FfmpegCodecSession>(backend_, lowLatency, width, height, options_);
    // A real open at this size tells whether the encoder works here; a hardware encoder that
    // is not there says so at length, which nobody needs to read.
    EncoderProperties probe;
    probe.expectedFrameRate = 30;
    probe.averageBitrate = 6'000'000;
    probe.maxKeyframeInterval = 150;
    int32_t status;
    {
      std::optional<QuietProbe> quiet;
      if (backend_ != EncoderBackend::x264)
        quiet.emplace();
      status = session->open(probe);
    }
    if (status != 0)
      return unexpected(status);
    session->close();
    announceEncoder(describe(backend_));
    return std::unique_ptr<VideoEncoder>(
        std::make_unique<FfmpegVideoEncoder>(std::move(session), encodeQueue_()));
  }

 private:
  const EncoderBackend backend_;
  FfmpegEncoderOptions options_;
  const std::function<std::shared_ptr<SerialQueue>()> encodeQueue_;
};

}  // namespace

std::unique_ptr<FallbackEncoderFactory> FfmpegVideoEncoderFactory::makeBackends() {
  auto queue = [this] { return encodeQueue(); };
  std::vector<FallbackEncoderFactory::Choice> choices;
  if (options_.allowHardware) {
    for (EncoderBackend b : {EncoderBackend::vaapi, EncoderBackend::nvenc})
      choices.push_back({std::make_shared<BackendFactory>(b, options_, queue), true});
  }
  choices.push_back(
      {std::make_shared<BackendFactory>(EncoderBackend::x264, options_, queue), false});
  return std::make_unique<FallbackEncoderFactory>(std::move(choices), AVERROR_ENCODER_NOT_FOUND);
}

Result<std::unique_ptr<VideoEncoder>, int32_t>
FfmpegVideoEncoderFactory::create(int width, int height, EncoderSpecification specification) {
  return backends_->create(width, height, specification);
}

}  // namespace tavlio
