// What the display manager asks the screen streamer to capture, and the streamer's failures.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/records.h"

namespace tavlio {

struct StreamSettings {
  uint32_t displayID = 0;
  int pixelWidth = 0;
  int pixelHeight = 0;
  int framesPerSecond = 0;
  PictureQuality quality = PictureQuality::automatic;
  bool captureAudio = false;
  bool operator==(const StreamSettings&) const = default;
};

struct StreamerError {
  enum class Kind { encoderFailed, displayNotFound, captureFailed };
  Kind kind = Kind::captureFailed;
  int32_t status = 0;   // the last encoder creation status, or the capture service's code
  std::string message;  // the capture service's description
};

}  // namespace tavlio
