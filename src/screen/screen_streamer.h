// ScreenStreamer: captures one display (and optionally the computer's sound) and turns it into
// an H.264 stream with its parameter sets and 16-bit stereo PCM.
// Threading: start/stop/requestKeyframe/pngSnapshot may be called from any thread; start and
// stop run on the control queue and the caller serialises them. The video path and the
// encoder bookkeeping live on the capture queue, the sound path on the audio queue. Hooks are
// installed once before the first start and are called on the capture queue (onPreviewFrame,
// shouldSkipFrame), the audio queue (onAudioFormat, onAudio) or the encoder's thread
// (onFormat, onFrame). Create with std::make_shared; callbacks hold the streamer weakly.
// Sound is best effort: when it cannot be captured (no sound server) the picture still streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.h"
#include "base/serial_queue.h"
#include "platform/audio_capture.h"
#include "platform/image_encoder.h"
#include "platform/screen_capture.h"
#include "platform/video_encoder.h"
#include "screen/stream_math.h"
#include "screen/stream_settings.h"

namespace tavlio {

struct ScreenStreamerServices {
  std::shared_ptr<SerialQueue> captureQueue;  // "kestrow.capture"
  std::shared_ptr<SerialQueue> audioQueue;    // "kestrow.audio"
  std::shared_ptr<SerialQueue> controlQueue;  // where start and stop run (the main queue)
  std::shared_ptr<ScreenCaptureService> capture;
  std::shared_ptr<VideoEncoderFactory> encoders;
  std::shared_ptr<AudioCaptureFactory> audio;  // may be null: no sound capture
  std::shared_ptr<ImageEncoder> images;        // may be null: no snapshots
};

class ScreenStreamer : public std::enable_shared_from_this<ScreenStreamer> {
 public:
  explicit ScreenStreamer(ScreenStreamerServices services);
  ~ScreenStreamer();
  ScreenStreamer(const ScreenStreamer&) = delete;
  ScreenStreamer& operator=(const ScreenStreamer&) = delete;

  std::function<void(Bytes sps, Bytes pps)> onFormat;
  // The encoder's own buffer, shared: whoever sends it copies it once, into the frame.
  std::function<void(std::shared_ptr<const Bytes> accessUnit, bool keyframe)> onFrame;
  std::function<void(AudioFormat)> onAudioFormat;
  std::function<void(std::vector<int16_t> samples)> onAudio;  // interleaved stereo
  std::function<void(PixelBufferRef)> onPreviewFrame;
  std::function<bool()> shouldSkipFrame;
  // The running capture ended by itself with an error (any thread); the streamer keeps its
  // settings and encoder until the owner stops or restarts it.
  std::function<void(CaptureError)> onStopped;

  using StartDone = std::function<void(Result<void, StreamerError>)>;
  void start(StreamSettings settings, StartDone done);
  void stop(std::function<void()> done);
  void requestKeyframe();
  std::optional<Bytes> pngSnapshot();

  std::optional<StreamSettings> settings() const;

  // A snapshot of the capture-queue bookkeeping, read on the capture queue (for tests and
  // diagnostics).
  struct Counters {
    bool hasEncoder = false;
    bool forceKeyframe = false;
    double targetBitrate = 0;
    double currentBitrate = 0;
    int skippedThisWindow = 0;
    int encodesInFlight = 0;
    int64_t frameGeneration = 0;
    int refinePasses = 0;
  };
  Counters counters();

 private:
  Result<std::unique_ptr<VideoEncoder>, StreamerError> makeEncoder(int width,
                                                                   int height,
                                                                   int frameRate,
                                                                   double bitrate);

  void stopOnControl(std::function<void()> done);
  void startOnControl(StreamSettings settings, StartDone done);
  void continueStart(StreamSettings settings, std::vector<uint32_t> displays, StartDone done);
  void failStart(StartDone& done, StreamerError error);

  // capture queue
  bool readyForFrame();
  void handleScreenSample(const ScreenSample& sample);
  void adaptBitrate(double now);
  void rebuildEncoder();
  void encodeFrame(const PixelBufferRef& buffer, double presentationTime);
  void encoderOutput(int32_t status, const std::shared_ptr<const EncodedSample>& sample);
  void deliverEncoded(const EncodedSample& sample);
  void scheduleRefine(int64_t generation, int attempt);
  // audio queue
  void handleAudioSample(const AudioSample& sample);

  ScreenStreamerServices services_;

  // control queue
  std::shared_ptr<CaptureStream> stream_;
  uint64_t streamGeneration_ = 0;
  // The generation of stream_ while it runs, 0 otherwise (read by onStopped on any thread).
  std::atomic<uint64_t> runningStream_{0};
  std::shared_ptr<AudioCapture> audioCapture_;

  mutable std::mutex settingsLock_;
  std::optional<StreamSettings> settings_;

  // capture queue
  std::weak_ptr<CaptureStream> captureStream_;  // the running stream, told when frames are wanted
  std::unique_ptr<VideoEncoder> encoder_;
  bool forceKeyframe_ = true;
  double targetBitrate_ = 10'000'000;
  double currentBitrate_ = 10'000'000;
  int skippedThisWindow_ = 0;
  double windowStart_;
  double lastEncoderOutput_;
  int encodesInFlight_ = 0;
  PixelBufferRef lastPixelBuffer_;
  int64_t frameGeneration_ = 0;
  int refinePasses_ = 0;
  CapturePacing pacing_;

  // audio queue
  bool sentAudioFormat_ = false;

  std::mutex snapshotLock_;
  PixelBufferRef snapshotBuffer_;
};

}  // namespace tavlio
