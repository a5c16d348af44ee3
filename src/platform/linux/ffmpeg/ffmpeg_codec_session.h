// One libavcodec H.264 encoder session (VAAPI, NVENC or libx264): opening it for a set of
// properties, sending NV12 pictures and receiving length-prefixed access units.
// Threading: not thread-safe; one thread at a time (the owner hands it between threads with a
// lock or a queue). Internal to the FFmpeg realisation.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "ffmpeg_video_encoder.h"
#include "h264_units.h"

struct AVCodecContext;
struct AVBufferRef;

namespace tavlio {

enum class EncoderBackend { vaapi, nvenc, x264 };

class FfmpegCodecSession {
 public:
  FfmpegCodecSession(EncoderBackend backend,
                     bool lowLatency,
                     int width,
                     int height,
                     FfmpegEncoderOptions options);
  ~FfmpegCodecSession();
  FfmpegCodecSession(const FfmpegCodecSession&) = delete;
  FfmpegCodecSession& operator=(const FfmpegCodecSession&) = delete;

  // Opens (or reopens) the codec with `p`; an FFmpeg error code on failure.
  int32_t open(const EncoderProperties& p);
  void close();
  bool isOpen() const { return ctx_ != nullptr; }
  const EncoderProperties& properties() const { return properties_; }
  EncoderBackend backend() const { return backend_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // A new average bitrate (with its peak and buffer), used from the next picture on.
  void setBitrate(int64_t bitsPerSecond);
  // Hands one picture to the codec; the codec keeps its own reference to the pixels while it
  // needs them. An FFmpeg error code on failure.
  int32_t send(const PixelBufferRef& buffer, double presentationTime, bool forceKeyframe);
  // Ends the stream: every picture sent comes out of receive(). Reopen before the next one.
  void endStream();
  // Each packet the codec has ready, in order, as (0, sample); an error ends it as
  // (error, null).
  void receive(const std::function<void(int32_t, std::shared_ptr<const EncodedSample>)>& out);

 private:
  int makeHardwareFrames();

  EncoderBackend backend_;
  bool lowLatency_;
  int width_;
  int height_;
  FfmpegEncoderOptions options_;
  EncoderProperties properties_;
  AVCodecContext* ctx_ = nullptr;
  AVBufferRef* hwDevice_ = nullptr;
  AVBufferRef* hwFrames_ = nullptr;
  std::optional<H264ParameterSets> sets_;
  int64_t lastPts_ = std::numeric_limits<int64_t>::min();
  double lastKeyframeTime_ = -std::numeric_limits<double>::infinity();
};

}  // namespace tavlio
