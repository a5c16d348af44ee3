// SimCameraService: a camera in memory whose pictures the test makes and delivers, so motion and
// stillness are exact. Knobs: the access answer, the device (none: no camera), open and start
// failures; the newest capture can fail or lose its device. SimJpegEncoder: a "JPEG" that is the
// JPEG markers around the picture's size and first luma byte. Single-threaded (test thread),
// except the JPEG encoder, which is thread-safe.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "platform/camera.h"

namespace tavlio {

// An NV12 picture of one brightness, with an optional block of another.
struct SimPicture {
  SimPicture(int w = 1280, int h = 720, uint8_t l = 100) : width(w), height(h), luma(l) {}
  int width;
  int height;
  uint8_t luma;
  struct Block {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    uint8_t luma = 0;
  };
  std::optional<Block> block;
  PixelBufferRef make() const;
};

class SimCameraService : public CameraService {
 public:
  CameraAccess access() override { return accessAnswer; }
  std::string accessNote() override {
    return accessAnswer == CameraAccess::denied ? deniedNote : std::string();
  }
  std::optional<CameraDevice> defaultDevice() override { return device; }
  Result<std::unique_ptr<CameraCapture>, CameraOpenError> open(
      const CameraDevice& device,
      int width,
      int height,
      std::shared_ptr<SerialQueue> frameQueue,
      std::function<void(const CameraFrame&)> onFrame) override;

  // Knobs.
  CameraAccess accessAnswer = CameraAccess::authorized;
  std::string deniedNote = "This user may not use the simulated camera.";
  std::optional<CameraDevice> device = CameraDevice{"sim0", "Simulated camera", 1920, 1080};
  std::optional<CameraOpenError> openError;
  bool startRuns = true;

  // Delivers a picture to the running capture on its frame queue (nothing when none runs).
  void deliver(PixelBufferRef picture);
  void deliver(const SimPicture& picture) { deliver(picture.make()); }
  // The running capture fails, or loses its device (the callbacks run on the test's thread).
  void failRuntime();
  void disconnect();

  // Records.
  struct Opened {
    int width = 0;
    int height = 0;
  };
  std::vector<Opened> opened;
  bool running() const;
  int starts = 0;
  int stops = 0;

 private:
  friend class SimCameraCapture;
  class SimCameraCapture* current_ = nullptr;
};

class SimJpegEncoder : public JpegEncoder {
 public:
  std::optional<Bytes> jpeg(const PixelBuffer& buffer, int quality) override;
  void setFail(bool fail) { fail_ = fail; }
  std::atomic<int> lastQuality{0};

 private:
  std::atomic<bool> fail_{false};
};

}  // namespace tavlio
