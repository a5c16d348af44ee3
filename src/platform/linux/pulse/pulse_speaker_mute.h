// SpeakerMute on PulseAudio (and PipeWire's PulseAudio server): the mute of the default sink.
// The phone hears the computer through that sink's monitor, so the sink is muted only where
// muting leaves the monitor untouched: a sink with a hardware mute control (the mute happens in
// the device's mixer, after the monitor). A sink muted in software (PulseAudio's null and most
// virtual sinks, where the mute silences the monitor too) reads as none and is left playing:
// the phone must keep its sound.
// Each call opens its own connection, waits at most 2 s for the server, and closes it, so a
// restarted sound server is simply reached again. Thread-safe.
#pragma once

#include "platform/power_control.h"

namespace tavlio {

class PulseSpeakerMute : public SpeakerMute {
 public:
  // anySink: also sinks whose mute would silence their monitor (for tests of the plumbing).
  explicit PulseSpeakerMute(bool anySink = false) : anySink_(anySink) {}
  std::optional<bool> isMuted() override;
  bool setMuted(bool muted) override;

 private:
  bool anySink_;
};

}  // namespace tavlio
