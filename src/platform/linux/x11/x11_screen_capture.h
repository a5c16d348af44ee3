// Screen capture on X11: each stream has two X connections of its own, used only on the queue
// frames go to: one that only grabs, and one for events (capture_events.h). Frames follow what
// happens on the display: XDamage on its rectangle, pointer motion and cursor changes wake the
// queue through the event connection's fd, and a frame is taken then, or one frame interval
// after the previous one when that is later. Each frame is an MIT-SHM grab, the XFixes cursor
// blended in, and BGRX converted to NV12 with libyuv (scaling first when the output size
// differs) into a pooled pixel buffer. A still screen costs nothing: no timer, no poll.
// A broken connection or a change of the captured output's size ends the stream through
// onStopped; the process never exits on an X error (x_connection.h).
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
