// SpeakerMute on PulseAudio (and PipeWire's PulseAudio server): the mute of the default sink.
// Each call opens its own connection, waits at most 2 s for the server, and closes it, so a
// restarted sound server is simply reached again. Thread-safe.
#pragma once

#include "platform/power_control.h"

namespace tavlio {

class PulseSpeakerMute : public SpeakerMute {
 public:
  std::optional<bool> isMuted() override;
  bool setMuted(bool muted) override;
};

}  // namespace tavlio
