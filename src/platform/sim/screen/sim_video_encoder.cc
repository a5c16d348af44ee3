/*
 * Encodes nothing: each encoder writes what it was asked into a record that the factory also
 * keeps, so it can still be read after the encoder is gone. The factory's output knob decides what
 * encode() does with its handler: call it at once with a made-up sample, call it with an error, or
 * park it in the record until releaseHeld(). Knobs are read at each call through a reference, so
 * the factory must outlive its encoders.
 */
#include "platform/sim/screen/sim_video_encoder.h"

namespace tavlio {

namespace {

// The data is a 4-byte big-endian length of 2, a byte telling keyframes from others, and the low
// byte of the index: non-key frame 3 gives 00 00 00 02 41 03.
std::shared_ptr<const EncodedSample> fakeSample(bool keyframe, size_t index) {
  auto sample = std::make_shared<EncodedSample>();
  auto data = std::make_shared<Bytes>();
  putU32BE(*data, 2);
  data->push_back(keyframe ? 0x65 : 0x41);
  data->push_back(uint8_t(index));
  sample->data = data;
  sample->notSync = !keyframe;
  sample->sps = SimVideoEncoderFactory::fakeSps();
  sample->pps = SimVideoEncoderFactory::fakePps();
  return sample;
}

}  // namespace

class SimVideoEncoder : public VideoEncoder {
 public:
  SimVideoEncoder(SimVideoEncoderFactory& factory, std::shared_ptr<SimEncoderRecord> record)
      : factory_(factory), record_(std::move(record)) {}

  int32_t setProperties(const EncoderProperties& p) override {
    record_->properties = p;
    return 0;
  }
  int32_t prepareToEncode() override {
    if (factory_.prepareStatus_ != 0)
      return factory_.prepareStatus_;
    record_->prepared = true;
    return 0;
  }
  int32_t setAverageBitrate(int64_t bps) override {
    record_->bitrateChanges.push_back(bps);
    return 0;
  }
  int32_t encode(PixelBufferRef buffer,
                 double presentationTime,
                 bool forceKeyframe,
                 EncoderOutputHandler handler) override {
    // Refusals come before the frame is recorded and never call the handler. A refused first frame
    // takes no index, so the next accepted one is still the keyframe.
    if (record_->invalidated)
      return -12903;
    if (factory_.submitStatus_ != 0)
      return factory_.submitStatus_;
    const size_t index = record_->frames.size();
    // The first frame of a session is always a keyframe, as real encoders do.
    const bool keyframe = forceKeyframe || index == 0;
    // Records the flag as requested: a first frame may show false here and still come out as a
    // keyframe.
    record_->frames.push_back({std::move(buffer), presentationTime, forceKeyframe});
    switch (factory_.output_) {
      case SimVideoEncoderFactory::Output::immediate:
        handler(0, fakeSample(keyframe, index));
        break;
      case SimVideoEncoderFactory::Output::failing:
        // The error goes to the handler only; encode() itself still returns 0.
        handler(-12902, nullptr);
        break;
      case SimVideoEncoderFactory::Output::stalled:
        record_->held.push_back(
            [handler, keyframe, index](int32_t, auto) { handler(0, fakeSample(keyframe, index)); });
        break;
    }
    return 0;
  }
  void completeFrames() override {
    // A stalled encoder stays stalled: completing delivers nothing.
  }
  void invalidate() override {
    record_->invalidated = true;
    // Parked handlers are dropped without being called.
    record_->held.clear();
  }

 private:
  SimVideoEncoderFactory& factory_;
  std::shared_ptr<SimEncoderRecord> record_;
};

Result<std::unique_ptr<VideoEncoder>, int32_t>
SimVideoEncoderFactory::create(int width, int height, EncoderSpecification specification) {
  createAttempts_ += 1;
  if (auto it = createFailures_.find(specification); it != createFailures_.end())
    return unexpected(it->second);
  auto record = std::make_shared<SimEncoderRecord>();
  record->specification = specification;
  record->width = width;
  record->height = height;
  records_.push_back(record);
  return std::unique_ptr<VideoEncoder>(new SimVideoEncoder(*this, record));
}

void SimVideoEncoderFactory::releaseHeld() {
  auto record = latest();
  if (!record)
    return;
  // Taken out before running: a handler that calls encode() again may park a new entry, which must
  // not grow the list being walked.
  auto held = std::move(record->held);
  record->held.clear();
  for (auto& h : held)
    h(0, nullptr);
}

}  // namespace tavlio
