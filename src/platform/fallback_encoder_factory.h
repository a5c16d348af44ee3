// FallbackEncoderFactory: "a hardware encoder, else software" over encoder factories. Each
// choice serves either the hardware EncoderSpecification values (lowLatencyHardware, hardware)
// or the software one (none); create() asks the choices that serve the kind asked for, in
// order, and gives the first session one of them makes. A hardware choice that fails is not
// asked again: a missing device stays missing, and probing it costs a real open each time.
// Threading: thread-safe when the choices are.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/video_encoder.h"

namespace tavlio {

class FallbackEncoderFactory : public VideoEncoderFactory {
 public:
  struct Choice {
    std::shared_ptr<VideoEncoderFactory> factory;
    bool hardware = false;
  };

  // `notFound` is the status create() gives when no choice serves the kind asked for.
  FallbackEncoderFactory(std::vector<Choice> choices, int32_t notFound)
      : choices_(std::move(choices)), failed_(choices_.size(), false), notFound_(notFound) {}

  Result<std::unique_ptr<VideoEncoder>, int32_t>
  create(int width, int height, EncoderSpecification specification) override {
    const bool wantHardware = specification != EncoderSpecification::none;
    int32_t status = notFound_;
    for (size_t i = 0; i < choices_.size(); ++i) {
      const Choice& choice = choices_[i];
      if (choice.hardware != wantHardware || hasFailed(i))
        continue;
      auto made = choice.factory->create(width, height, specification);
      if (made.ok())
        return made;
      status = made.error();
      if (choice.hardware) {
        std::lock_guard<std::mutex> lock(lock_);
        failed_[i] = true;
      }
    }
    return unexpected(status);
  }

 private:
  bool hasFailed(size_t i) {
    std::lock_guard<std::mutex> lock(lock_);
    return failed_[i];
  }

  const std::vector<Choice> choices_;
  std::mutex lock_;
  std::vector<bool> failed_;  // under lock_
  const int32_t notFound_;
};

}  // namespace tavlio
