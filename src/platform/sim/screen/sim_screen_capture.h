// SimScreenCapture: ScreenCaptureService in memory. Frames come only when the test asks
// (deliverFrame); knobs fail the content listing, stream creation, the output or the start.
// Completions are called at once on the caller's thread. Single-threaded (test thread).
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/screen_capture.h"

namespace tavlio {

class SimScreenCapture : public ScreenCaptureService {
 public:
  void shareableDisplays(
      std::function<void(Result<std::vector<uint32_t>, CaptureError>)> done) override;
  Result<std::unique_ptr<CaptureStream>, CaptureError> makeStream(
      const CaptureConfig& config) override;

  // Knobs.
  void setDisplays(std::vector<uint32_t> displays) { displays_ = std::move(displays); }
  void failListing(std::optional<CaptureError> error) { listingError_ = std::move(error); }
  // The next `count` starts fail.
  void failStarts(int count) { failStarts_ = count; }
  void failAddOutput(bool fail) { failAddOutput_ = fail; }

  // Delivers one sample to the running stream's queue; false when no stream runs.
  bool deliverFrame(FrameStatus status = FrameStatus::complete, double presentationTime = 0);
  // Reports a capture-service stop with an error on the running stream.
  void stopWithError(CaptureError error);
  // What the running stream's consumer answers to readyForFrame (true when it set none);
  // nothing when no stream runs. Frames are still delivered only when the test asks.
  std::optional<bool> readyForFrame() const;

  // Records.
  bool running() const;
  int startsAttempted() const { return startsAttempted_; }
  int stopsRequested() const { return stopsRequested_; }
  // How many times a consumer said it can take frames again (frameWanted).
  int framesWanted() const { return framesWanted_; }
  const std::vector<CaptureConfig>& configs() const { return configs_; }
  std::optional<CaptureConfig> runningConfig() const;

  struct StreamState;

 private:
  std::vector<uint32_t> displays_{1};
  std::optional<CaptureError> listingError_;
  int failStarts_ = 0;
  bool failAddOutput_ = false;
  int startsAttempted_ = 0;
  int stopsRequested_ = 0;
  int framesWanted_ = 0;
  std::vector<CaptureConfig> configs_;
  std::vector<std::weak_ptr<StreamState>> streams_;
  friend class SimCaptureStream;
};

}  // namespace tavlio
