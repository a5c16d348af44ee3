/*
 * Connects the session server to the streamer: configurations become start plans, and the
 * streamer's output becomes protocol messages. Starts, stops and restarts after a lost capture all
 * go through streamTasks_, and each task calls its completion when its work is over. The
 * streamer's hooks run on other queues and reach the session through weak pointers. The output,
 * current configuration, applied mode and shaped display are shared between queues under lock_.
 */
#include "screen/screen_session.h"

#include <utility>

#include "protocol/json_codec.h"
#include "protocol/payloads.h"
#include "screen/display_math.h"

namespace tavlio {

namespace {
constexpr char kSilenceMacKey[] = "silenceMac";
}

std::shared_ptr<ScreenSession> ScreenSession::create(ScreenSessionServices services) {
  if (!services.serverQueue || !services.mainQueue || !services.captureQueue ||
      !services.audioQueue || !services.capture || !services.encoders || !services.displays)
    return nullptr;
  // The hooks need weak_from_this(), which works only once a shared_ptr owns the session, so they
  // are installed here and not in the constructor.
  std::shared_ptr<ScreenSession> session(new ScreenSession(std::move(services)));
  session->installStreamerHooks();
  return session;
}

ScreenSession::ScreenSession(ScreenSessionServices services)
    : services_(std::move(services)),
      streamer_(std::make_shared<ScreenStreamer>(ScreenStreamerServices{
          services_.captureQueue, services_.audioQueue, services_.mainQueue, services_.capture,
          services_.encoders, services_.audio, services_.images})),
      virtualDisplay_(
          std::make_shared<VirtualDisplayManager>(services_.displays, services_.mainQueue)),
      streamTasks_(services_.mainQueue) {}

ScreenSession::~ScreenSession() = default;

void ScreenSession::attach(std::shared_ptr<SessionOutput> output) {
  std::lock_guard<std::mutex> lock(lock_);
  output_ = std::move(output);
}

// Hands out a copy of the pointer, so callers send without holding lock_.
std::shared_ptr<SessionOutput> ScreenSession::output() const {
  std::lock_guard<std::mutex> lock(lock_);
  return output_;
}

void ScreenSession::sendRecord(MessageType type, Bytes payload) {
  if (auto out = output())
    out->send(type, std::move(payload));
}

void ScreenSession::sendNotice(NoticeKind kind, const char* message) {
  sendRecord(MessageType::notice, encodeRecord(Notice{kind, message}));
}

// The session owns the streamer, so hooks holding the session strongly would form a cycle and
// neither would be freed.
void ScreenSession::installStreamerHooks() {
  std::weak_ptr<ScreenSession> weak = weak_from_this();
  streamer_->onFormat = [weak](Bytes sps, Bytes pps) {
    auto self = weak.lock();
    if (!self)
      return;
    // A parameter set too long for the format message is not sent.
    if (auto payload = encodeVideoFormat(sps, pps))
      self->sendRecord(MessageType::videoFormat, std::move(*payload));
  };
  streamer_->onFrame = [weak](std::shared_ptr<const Bytes> accessUnit, bool keyframe) {
    auto self = weak.lock();
    if (!self)
      return;
    if (auto out = self->output())
      out->sendVideoFrame(MessageType::videoFrame, keyframe, std::move(accessUnit));
  };
  streamer_->onAudioFormat = [weak](AudioFormat format) {
    if (auto self = weak.lock())
      self->sendRecord(MessageType::audioFormat, encodeRecord(format));
  };
  streamer_->onAudio = [weak](std::vector<int16_t> samples) {
    if (auto self = weak.lock())
      self->sendRecord(MessageType::audioChunk, encodeAudioChunk(samples));
  };
  streamer_->shouldSkipFrame = [weak] {
    auto self = weak.lock();
    if (!self)
      return false;
    auto out = self->output();
    return out && out->shouldSkipScreenFrame();
  };
  streamer_->onStopped = [weak](CaptureError) {
    auto self = weak.lock();
    if (!self)
      return;
    // Read before the hops to the main queue and the task chain, so the number belongs to the
    // stream that was lost and not to one started while the restart waited.
    const uint64_t generation = self->startGeneration_.load();
    self->services_.mainQueue->async([weak, generation] {
      auto self = weak.lock();
      if (!self)
        return;
      self->streamTasks_.enqueue([weak, generation](std::function<void()> done) {
        auto self = weak.lock();
        if (!self) {
          // The task is finished even when the session is gone; the other queued tasks do the
          // same.
          done();
          return;
        }
        self->restartAfterCaptureLoss(generation, std::move(done));
      });
    });
  };
  streamer_->onPreviewFrame = [weak](PixelBufferRef buffer) {
    if (auto self = weak.lock(); self && self->services_.peers.previewFrame)
      self->services_.peers.previewFrame(std::move(buffer));
  };
}

// ---- ScreenComponent (server queue) ----

void ScreenSession::applyConfig(const SessionConfig& config, bool isRemote) {
  {
    // The configuration is compared and stored as received, before the transport adjustment. A
    // repeat starts nothing until clearConfig() has emptied the field.
    std::lock_guard<std::mutex> lock(lock_);
    if (currentConfig_ && *currentConfig_ == config)
      return;
    currentConfig_ = config;
  }
  Plan plan;
  plan.config = adjustedForTransport(config, isRemote);
  const PixelSize size = shapedDisplaySize(plan.config);
  plan.width = size.width;
  plan.height = size.height;
  plan.frameRate = shapedRefreshRate(plan.config);
  plan.silence = true;
  // Sound is silenced both when there is no defaults store and when the key has no value.
  if (services_.defaults)
    plan.silence = services_.defaults->getBool(kSilenceMacKey).value_or(true);
  std::weak_ptr<ScreenSession> weak = weak_from_this();
  streamTasks_.enqueue([weak, plan](std::function<void()> done) {
    auto self = weak.lock();
    if (!self) {
      done();
      return;
    }
    self->runStartSequence(plan, std::move(done));
  });
}

void ScreenSession::requestKeyframe() {
  streamer_->requestKeyframe();
}

// Holds the streamer itself, not the session, so the stop runs and done is called even if the
// session has been destroyed meanwhile. The caller's done comes before next, which ends the chain
// task.
void ScreenSession::stopStreamer(std::function<void()> done) {
  auto streamer = streamer_;
  streamTasks_.enqueue([streamer, done = std::move(done)](std::function<void()> next) {
    streamer->stop([done, next] {
      if (done)
        done();
      next();
    });
  });
}

void ScreenSession::endOfSession(std::function<void()> done) {
  // Cleared at once rather than in the queued task, so an equal configuration from the next
  // session is not dropped as a repeat while the stop is still waiting.
  clearConfig();
  std::weak_ptr<ScreenSession> weak = weak_from_this();
  auto streamer = streamer_;
  // The order matters: the streamer stops before the displays it may be capturing are taken down,
  // and done is called after both. If the session is gone, only the teardown is left out.
  streamTasks_.enqueue([weak, streamer, done = std::move(done)](std::function<void()> next) {
    streamer->stop([weak, done, next] {
      // The stop completes on the main queue, where the displays are put back.
      if (auto self = weak.lock())
        self->tearDownDisplays();
      if (done)
        done();
      next();
    });
  });
}

std::optional<ScreenMode> ScreenSession::appliedMode() {
  std::lock_guard<std::mutex> lock(lock_);
  return appliedMode_;
}

void ScreenSession::clearConfig() {
  std::lock_guard<std::mutex> lock(lock_);
  currentConfig_.reset();
}

std::optional<uint32_t> ScreenSession::shapedDisplayID() const {
  std::lock_guard<std::mutex> lock(lock_);
  return shapedDisplayID_;
}

void ScreenSession::setAppliedMode(std::optional<ScreenMode> mode) {
  std::lock_guard<std::mutex> lock(lock_);
  appliedMode_ = mode;
}

void ScreenSession::setShapedDisplay(std::optional<uint32_t> displayID) {
  std::lock_guard<std::mutex> lock(lock_);
  shapedDisplayID_ = displayID;
}

}  // namespace tavlio
