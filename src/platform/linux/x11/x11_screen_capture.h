// Screen capture on X11: each stream has its own X connection, used only on the queue frames
// go to. Every frame interval (on a fixed grid from the first tick, so a slow grab does not
// shift later frames: frame_cadence.h) it reads XDamage events; only when the display's
// rectangle was damaged (or the cursor moved over it) does it take an MIT-SHM grab, blend in
// the XFixes cursor and convert BGRX to NV12 with libyuv (scaling first when the output size
// differs) into a pooled pixel buffer. A still screen therefore costs one short poll per
// interval and produces no frames.
// Display identifiers are those of RandrDisplays. Thread-safe service.
#pragma once

typedef struct _XDisplay Display;  // from <X11/Xlib.h>, kept out of users

#include <mutex>
#include <string>

#include "platform/screen_capture.h"

namespace tavlio {

class X11ScreenCapture : public ScreenCaptureService {
 public:
  // The X display to capture (empty: $DISPLAY).
  explicit X11ScreenCapture(std::string displayName = {});
  ~X11ScreenCapture() override;

  void shareableDisplays(
      std::function<void(Result<std::vector<uint32_t>, CaptureError>)> done) override;
  Result<std::unique_ptr<CaptureStream>, CaptureError> makeStream(
      const CaptureConfig& config) override;

 private:
  std::string displayName_;
  std::mutex lock_;
  Display* display_ = nullptr;  // for listing, opened on first use
};

}  // namespace tavlio
