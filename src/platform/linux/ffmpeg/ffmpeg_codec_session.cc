#include "ffmpeg_codec_session.h"

#include <algorithm>
#include <cmath>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include "encoder_tuning.h"

namespace tavlio {

namespace {

constexpr int kTimeBase = 90000;
constexpr int32_t kNotPrepared = -1;

const char* codecName(EncoderBackend b) {
  switch (b) {
    case EncoderBackend::vaapi:
      return "h264_vaapi";
    case EncoderBackend::nvenc:
      return "h264_nvenc";
    case EncoderBackend::x264:
      return "libx264";
  }
  return "";
}

int clampToInt(int64_t v) {
  return int(std::clamp<int64_t>(v, 0, std::numeric_limits<int>::max()));
}

// An AVFrame over the pixel buffer's memory; the frame keeps the buffer alive.
AVFrame* wrap(const PixelBufferRef& buffer) {
  AVFrame* frame = av_frame_alloc();
  if (!frame)
    return nullptr;
  auto* holder = new PixelBufferRef(buffer);
  const size_t size = size_t(buffer->yStride()) * size_t(buffer->height()) * 3 / 2;
  frame->buf[0] = av_buffer_create(
      const_cast<uint8_t*>(buffer->y()), size,
      [](void* opaque, uint8_t*) { delete static_cast<PixelBufferRef*>(opaque); }, holder,
      AV_BUFFER_FLAG_READONLY);
  if (!frame->buf[0]) {
    delete holder;
    av_frame_free(&frame);
    return nullptr;
  }
  frame->format = AV_PIX_FMT_NV12;
  frame->width = buffer->width();
  frame->height = buffer->height();
  frame->data[0] = const_cast<uint8_t*>(buffer->y());
  frame->data[1] = const_cast<uint8_t*>(buffer->uv());
  frame->linesize[0] = buffer->yStride();
  frame->linesize[1] = buffer->uvStride();
  return frame;
}

bool containsIdr(ByteView data) {
  for (ByteView nal : h264Units(data))
    if (!nal.empty() && (nal[0] & 0x1f) == 5)
      return true;
  return false;
}

}  // namespace

FfmpegCodecSession::FfmpegCodecSession(EncoderBackend backend,
                                       bool lowLatency,
                                       int width,
                                       int height,
                                       FfmpegEncoderOptions options)
    : backend_(backend),
      lowLatency_(lowLatency),
      width_(width),
      height_(height),
      options_(std::move(options)) {}

FfmpegCodecSession::~FfmpegCodecSession() {
  close();
  av_buffer_unref(&hwFrames_);
  av_buffer_unref(&hwDevice_);
}

int32_t FfmpegCodecSession::open(const EncoderProperties& p) {
  close();
  properties_ = p;
  const AVCodec* codec = avcodec_find_encoder_by_name(codecName(backend_));
  if (!codec)
    return AVERROR_ENCODER_NOT_FOUND;
  ctx_ = avcodec_alloc_context3(codec);
  if (!ctx_)
    return AVERROR(ENOMEM);
  const int fps = std::max(p.expectedFrameRate, 1);
  const int64_t bitrate = std::max<int64_t>(p.averageBitrate, 100'000);
  ctx_->width = width_;
  ctx_->height = height_;
  ctx_->time_base = {1, kTimeBase};
  ctx_->framerate = {fps, 1};
  ctx_->max_b_frames = p.allowFrameReordering ? 2 : 0;
  ctx_->gop_size = p.maxKeyframeInterval > 0 ? p.maxKeyframeInterval : 5 * fps;
  ctx_->bit_rate = bitrate;
  ctx_->rc_max_rate = bitrate;
  ctx_->rc_buffer_size = clampToInt(vbvBufferBits(bitrate, fps));
  ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_LOW_DELAY;
  ctx_->profile = FF_PROFILE_H264_HIGH;  // without B-frames this is constrained high
  ctx_->pix_fmt = AV_PIX_FMT_NV12;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "forced-idr", "1", 0);
  switch (backend_) {
    case EncoderBackend::x264: {
      const SoftwareEncoderTuning tuning =
          softwareEncoderTuning(width_, height_, fps, usableCores());
      ctx_->thread_count = options_.threads > 0 ? options_.threads : tuning.threads;
      ctx_->thread_type = FF_THREAD_SLICE;
      const std::string preset =
          options_.x264Preset.empty() ? std::string(tuning.preset) : options_.x264Preset;
      av_dict_set(&opts, "preset", preset.c_str(), 0);
      av_dict_set(&opts, "tune", "zerolatency", 0);
      // Latency first, whatever the preset: slices on threads (no frame threads, which each
      // hold a frame back), no lookahead and no B-frames. Intra refresh instead of periodic
      // and scene-cut keyframes, so no frame is a keyframe-sized spike: a column of intra
      // blocks renews the picture over one second, and whole keyframes come only when asked
      // for (a new stream, the phone) or after 5 seconds (send() below). The High profile's
      // CABAC and 8x8 transform, which the fast presets turn off, stay on (quality per bit is
      // compared in bench/screen).
      av_dict_set(&opts, "x264-params",
                  "annexb=0:sliced-threads=1:rc-lookahead=0:sync-lookahead=0:bframes=0:"
                  "intra-refresh=1:scenecut=0:cabac=1:8x8dct=1",
                  0);
      ctx_->gop_size = fps;  // the intra refresh period
      break;
    }
    case EncoderBackend::nvenc:
      av_dict_set(&opts, "preset", lowLatency_ ? "p1" : "p4", 0);
      av_dict_set(&opts, "tune", lowLatency_ ? "ull" : "ll", 0);
      av_dict_set(&opts, "zerolatency", "1", 0);
      av_dict_set(&opts, "delay", "0", 0);
      av_dict_set(&opts, "rc", "cbr", 0);
      break;
    case EncoderBackend::vaapi: {
      if (int r = makeHardwareFrames(); r < 0) {
        av_dict_free(&opts);
        close();
        return r;
      }
      ctx_->pix_fmt = AV_PIX_FMT_VAAPI;
      ctx_->hw_frames_ctx = av_buffer_ref(hwFrames_);
      av_dict_set(&opts, "async_depth", lowLatency_ ? "1" : "2", 0);
      av_dict_set(&opts, "rc_mode", lowLatency_ ? "CBR" : "VBR", 0);
      break;
    }
  }
  const int r = avcodec_open2(ctx_, codec, &opts);
  av_dict_free(&opts);
  if (r < 0) {
    close();
    return r;
  }
  if (ctx_->extradata && ctx_->extradata_size > 0)
    sets_ = parameterSetsFrom(ByteView(ctx_->extradata, size_t(ctx_->extradata_size)));
  return 0;
}

void FfmpegCodecSession::close() {
  if (ctx_)
    avcodec_free_context(&ctx_);
  sets_.reset();
}

void FfmpegCodecSession::setBitrate(int64_t bps) {
  properties_.averageBitrate = bps;
  if (!ctx_)
    return;
  // libx264 reconfigures its rate control on the next frame.
  ctx_->bit_rate = bps;
  ctx_->rc_max_rate = bps;
  ctx_->rc_buffer_size = clampToInt(vbvBufferBits(bps, std::max(properties_.expectedFrameRate, 1)));
}

int32_t FfmpegCodecSession::send(const PixelBufferRef& buffer,
                                 double presentationTime,
                                 bool forceKeyframe) {
  if (!ctx_ || !buffer)
    return kNotPrepared;
  if (buffer->width() != width_ || buffer->height() != height_)
    return AVERROR(EINVAL);
  AVFrame* frame = wrap(buffer);
  if (!frame)
    return AVERROR(ENOMEM);
  int64_t pts = std::llround(presentationTime * kTimeBase);
  if (pts <= lastPts_)
    pts = lastPts_ + 1;
  lastPts_ = pts;
  frame->pts = pts;
  // The keyframe interval is also bounded in time: a still screen sends few frames.
  const bool overdue =
      properties_.maxKeyframeIntervalDuration > 0 &&
      presentationTime - lastKeyframeTime_ >= properties_.maxKeyframeIntervalDuration;
  if (forceKeyframe || overdue)
    frame->pict_type = AV_PICTURE_TYPE_I;
  int r;
  if (backend_ == EncoderBackend::vaapi) {
    AVFrame* hw = av_frame_alloc();
    r = hw ? av_hwframe_get_buffer(hwFrames_, hw, 0) : AVERROR(ENOMEM);
    if (r >= 0)
      r = av_hwframe_transfer_data(hw, frame, 0);
    if (r >= 0) {
      hw->pts = frame->pts;
      hw->pict_type = frame->pict_type;
      r = avcodec_send_frame(ctx_, hw);
    }
    av_frame_free(&hw);
  } else {
    r = avcodec_send_frame(ctx_, frame);
  }
  av_frame_free(&frame);
  return r < 0 ? r : 0;
}

void FfmpegCodecSession::endStream() {
  if (ctx_)
    avcodec_send_frame(ctx_, nullptr);
}

void FfmpegCodecSession::receive(
    const std::function<void(int32_t, std::shared_ptr<const EncodedSample>)>& out) {
  if (!ctx_)
    return;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt)
    return;
  while (true) {
    const int r = avcodec_receive_packet(ctx_, pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
      break;
    if (r < 0) {
      out(r, nullptr);
      break;
    }
    auto sample = std::make_shared<EncodedSample>();
    const ByteView data(pkt->data, size_t(pkt->size));
    // libx264 writes lengths itself (annexb=0); the hardware encoders write start codes.
    sample->data = std::make_shared<const Bytes>(backend_ == EncoderBackend::x264
                                                     ? Bytes(data.begin(), data.end())
                                                     : annexBToLengthPrefixed(data));
    // Intra refresh marks the start of each refresh wave as a key packet, but only an IDR
    // picture lets a decoder start there.
    sample->notSync = !(pkt->flags & AV_PKT_FLAG_KEY) || !containsIdr(data);
    if (!sample->notSync)
      lastKeyframeTime_ = double(pkt->pts) / kTimeBase;
    if (sets_) {
      sample->sps = sets_->sps;
      sample->pps = sets_->pps;
    }
    av_packet_unref(pkt);
    out(0, std::move(sample));
  }
  av_packet_free(&pkt);
}

int FfmpegCodecSession::makeHardwareFrames() {
  if (!hwDevice_) {
    int r = av_hwdevice_ctx_create(&hwDevice_, AV_HWDEVICE_TYPE_VAAPI, options_.vaapiDevice.c_str(),
                                   nullptr, 0);
    if (r < 0)
      return r;
  }
  av_buffer_unref(&hwFrames_);
  hwFrames_ = av_hwframe_ctx_alloc(hwDevice_);
  if (!hwFrames_)
    return AVERROR(ENOMEM);
  auto* fc = reinterpret_cast<AVHWFramesContext*>(hwFrames_->data);
  fc->format = AV_PIX_FMT_VAAPI;
  fc->sw_format = AV_PIX_FMT_NV12;
  fc->width = width_;
  fc->height = height_;
  fc->initial_pool_size = 4;
  return av_hwframe_ctx_init(hwFrames_);
}

}  // namespace tavlio
