/*
 * Feeds H.264 data to libavcodec and logs a line for each picture that comes out, with the time
 * from its clock strip if one can be read. decode() notes the time and sends one packet, then
 * drain() takes out the finished pictures. If the codec cannot be opened, context_ stays null and
 * decode() does nothing.
 */
#include "stamp_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstring>

#include "clock_strip.h"

namespace tavlio::bench {

StampDecoder::StampDecoder(std::FILE* log) : log_(log) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec)
    return;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Whole NAL units arrive one or a few at a time; a picture is finished by its last slice,
  // not by the start of the next picture.
  c->flags2 |= AV_CODEC_FLAG2_CHUNKS;
  // Slice threads split the work inside one picture; frame threads would delay output by a picture
  // per extra thread.
  c->thread_type = FF_THREAD_SLICE;
  c->thread_count = 4;
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return;
  }
  context_ = c;
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
}

StampDecoder::~StampDecoder() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

void StampDecoder::decode(const uint8_t* data, size_t size) {
  if (!context_ || size == 0)
    return;
  // The packet gets its own buffer with the zeroed padding libavcodec needs behind the data, so
  // the caller need not provide it.
  if (av_new_packet(packet_, int(size)) < 0)
    return;
  std::memcpy(packet_->data, data, size);
  callStarted_ = monotonicMicros();
  const int sent = avcodec_send_packet(context_, packet_);
  av_packet_unref(packet_);
  if (sent < 0 && sent != AVERROR(EAGAIN))
    ++errors_;
  drain();
}

void StampDecoder::drain() {
  while (avcodec_receive_frame(context_, frame_) == 0) {
    // Taken before the strip is read, so that work does not add to the logged decode time.
    const uint64_t now = monotonicMicros();
    ++pictures_;
    const auto stamp =
        readStrip(frame_->data[0], frame_->linesize[0], frame_->width, frame_->height);
    if (stamp) {
      ++readable_;
      std::fprintf(log_, "frame %llu %llu %dx%d %llu\n", (unsigned long long)now,
                   (unsigned long long)*stamp, frame_->width, frame_->height,
                   (unsigned long long)callStarted_);
    } else {
      std::fprintf(log_, "frame %llu - %dx%d %llu\n", (unsigned long long)now, frame_->width,
                   frame_->height, (unsigned long long)callStarted_);
    }
    av_frame_unref(frame_);
  }
}

}  // namespace tavlio::bench
