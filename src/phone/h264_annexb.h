// Turns the stream's video payloads (videoFormat: SPS and PPS; videoFrame: NAL units each behind
// a 4-byte big-endian length) into an Annex-B byte stream (00 00 00 01 before every NAL unit)
// that ordinary H.264 tools decode. Pure functions, plus a recorder used from one thread.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "protocol/payloads.h"

namespace tavlio {

// Rewrites length-prefixed NAL units as Annex-B; nullopt when a length prefix is cut off or
// runs past the end (a damaged frame is dropped, never written half). Zero-length units are
// skipped.
std::optional<Bytes> lengthPrefixedToAnnexB(ByteView accessUnit);
// Start code + SPS, start code + PPS.
Bytes parameterSetsToAnnexB(const ParameterSets& sets);

// Records a stream into an .h264 file. Frames before the first format, and delta frames after a
// format change until the next keyframe, are left out so the file decodes from its first byte.
class AnnexBRecorder {
 public:
  AnnexBRecorder() = default;
  ~AnnexBRecorder();
  AnnexBRecorder(const AnnexBRecorder&) = delete;
  AnnexBRecorder& operator=(const AnnexBRecorder&) = delete;

  Result<void> open(const std::string& path);
  // Each returns false when the payload was malformed or not written.
  bool addFormat(ByteView videoFormatPayload);
  bool addFrame(ByteView videoFramePayload);
  Result<void> close();

  size_t framesWritten() const { return framesWritten_; }
  size_t framesSkipped() const { return framesSkipped_; }
  size_t bytesWritten() const { return bytesWritten_; }
  bool failed() const { return !writeError_.empty(); }

 private:
  bool write(const Bytes& bytes);

  std::FILE* file_ = nullptr;
  std::string path_;
  bool haveFormat_ = false;
  bool waitingForKeyframe_ = true;
  size_t framesWritten_ = 0;
  size_t framesSkipped_ = 0;
  size_t bytesWritten_ = 0;
  std::string writeError_;
};

}  // namespace tavlio
