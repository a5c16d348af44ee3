// SimVideoEncoderFactory: VideoEncoderFactory in memory. Encoders answer at once (output inline
// in encode), hold every frame until released (a stalled encoder), or answer with an error.
// Each encoder's record stays readable after it is gone. Single-threaded (test thread).
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/video_encoder.h"

namespace tavlio {

struct SimEncoderRecord {
  EncoderSpecification specification = EncoderSpecification::none;
  int width = 0;
  int height = 0;
  EncoderProperties properties;
  bool prepared = false;
  bool invalidated = false;
  std::vector<int64_t> bitrateChanges;
  struct Frame {
    PixelBufferRef buffer;
    double presentationTime = 0;
    bool forceKeyframe = false;
  };
  std::vector<Frame> frames;
  std::vector<EncoderOutputHandler> held;  // outputs not yet delivered (stalled mode)
};

class SimVideoEncoderFactory : public VideoEncoderFactory {
 public:
  enum class Output { immediate, stalled, failing };

  Result<std::unique_ptr<VideoEncoder>, int32_t>
  create(int width, int height, EncoderSpecification specification) override;

  // Knobs.
  void failCreate(EncoderSpecification spec, int32_t status) { createFailures_[spec] = status; }
  void allowCreate(EncoderSpecification spec) { createFailures_.erase(spec); }
  void failPrepare(int32_t status) { prepareStatus_ = status; }
  void failSubmit(int32_t status) { submitStatus_ = status; }
  void setOutput(Output mode) { output_ = mode; }
  // Delivers the held outputs of the newest encoder, as a successful encode each.
  void releaseHeld();

  // Records.
  const std::vector<std::shared_ptr<SimEncoderRecord>>& encoders() const { return records_; }
  std::shared_ptr<SimEncoderRecord> latest() const {
    return records_.empty() ? nullptr : records_.back();
  }
  int createAttempts() const { return createAttempts_; }

  // The fake parameter sets and access units the encoders produce.
  static Bytes fakeSps() { return {0x67, 0x64, 0x00, 0x1f}; }
  static Bytes fakePps() { return {0x68, 0xee, 0x3c, 0x80}; }

 private:
  friend class SimVideoEncoder;
  std::map<EncoderSpecification, int32_t> createFailures_;
  int32_t prepareStatus_ = 0;
  int32_t submitStatus_ = 0;
  Output output_ = Output::immediate;
  int createAttempts_ = 0;
  std::vector<std::shared_ptr<SimEncoderRecord>> records_;
};

}  // namespace tavlio
