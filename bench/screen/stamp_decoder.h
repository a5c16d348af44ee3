// StampDecoder: decodes an H.264 Annex-B stream with libavcodec as a low-latency player would
// (no frame threading, no reordering delay, a picture returned as soon as its last slice is in)
// and reads the clock strip of every picture. Each picture is written to the log as
//   frame <µs at decode> <strip µs or -> <width>x<height> <µs the picture's last data went in>
// Used from one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace tavlio::bench {

class StampDecoder {
 public:
  explicit StampDecoder(std::FILE* log);
  ~StampDecoder();
  StampDecoder(const StampDecoder&) = delete;
  StampDecoder& operator=(const StampDecoder&) = delete;

  bool ok() const { return context_ != nullptr; }
  // One or more whole NAL units, each behind a start code.
  void decode(const uint8_t* data, size_t size);

  uint64_t pictures() const { return pictures_; }
  uint64_t readable() const { return readable_; }
  uint64_t errors() const { return errors_; }

 private:
  void drain();

  std::FILE* log_;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  uint64_t pictures_ = 0, readable_ = 0, errors_ = 0;
  uint64_t callStarted_ = 0;  // when the data that completed the current picture was handed in
};

}  // namespace tavlio::bench
