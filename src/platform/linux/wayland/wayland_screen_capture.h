// Screen capture on a GNOME Wayland session: each stream is a screen-cast session of the
// compositor (mutter_session.h) recording one monitor, its PipeWire node read through
// pipewire_frames.h. Pictures come only when the screen changed; each is converted from BGRx to
// NV12 with libyuv (scaled first when the output size differs) into a pooled buffer on the
// capture queue, at most one per frame interval, the newest winning. The pointer is drawn in by
// the compositor when the config shows it. The stream ends through onStopped when the PipeWire
// stream fails or the monitor goes away.
// Display identifiers are those of MutterDisplays. Thread-safe service.
#pragma once

#include "platform/screen_capture.h"

namespace tavlio {

class WaylandScreenCapture : public ScreenCaptureService {
 public:
  void shareableDisplays(
      std::function<void(Result<std::vector<uint32_t>, CaptureError>)> done) override;
  Result<std::unique_ptr<CaptureStream>, CaptureError> makeStream(
      const CaptureConfig& config) override;
};

}  // namespace tavlio
