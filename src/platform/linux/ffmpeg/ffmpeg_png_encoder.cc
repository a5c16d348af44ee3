/*
 * Compresses one picture to PNG bytes in memory. NV12 input becomes packed RGB, then passes
 * through a codec opened and freed within the call, where a failed step yields nullopt. RGBA input
 * skips FFmpeg.
 */
#include "ffmpeg_png_encoder.h"

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <libyuv/convert_argb.h>

#include "platform/linux/png/spng_codec.h"

namespace tavlio {

std::optional<Bytes> FfmpegPngEncoder::png(const PixelBuffer& buffer) {
  const int w = buffer.width(), h = buffer.height();
  if (w <= 0 || h <= 0)
    return std::nullopt;
  // libyuv's RAW is R, G, B in memory order: FFmpeg's RGB24.
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  if (libyuv::NV12ToRAW(buffer.y(), buffer.yStride(), buffer.uv(), buffer.uvStride(), rgb.data(),
                        w * 3, w, h) != 0)
    return std::nullopt;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec)
    return std::nullopt;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  std::optional<Bytes> out;
  // The three allocations are checked together, so whichever succeeded still reaches the frees
  // below, which accept null.
  if (ctx && frame && pkt) {
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    ctx->time_base = {1, 1};
    if (avcodec_open2(ctx, codec, nullptr) >= 0) {
      frame->format = AV_PIX_FMT_RGB24;
      frame->width = w;
      frame->height = h;
      // The frame borrows this memory: with no buf set, av_frame_free leaves it to the vector.
      frame->data[0] = rgb.data();
      frame->linesize[0] = w * 3;
      frame->pts = 0;
      // The null frame starts draining, so the packet comes out even if the encoder would hold the
      // picture back.
      if (avcodec_send_frame(ctx, frame) >= 0 && avcodec_send_frame(ctx, nullptr) >= 0 &&
          avcodec_receive_packet(ctx, pkt) >= 0)
        out = Bytes(pkt->data, pkt->data + pkt->size);
    }
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

std::optional<Bytes> FfmpegPngEncoder::pngFromRGBA(int width, int height, ByteView rgba) {
  return encodeRgbaPng(width, height, rgba);
}

}  // namespace tavlio
