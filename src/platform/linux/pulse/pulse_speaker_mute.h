// SpeakerMute on PulseAudio (and PipeWire's PulseAudio server): the mute of the default sink.
// The phone hears the computer through that sink's monitor, so the sink is muted only where
// muting leaves the monitor untouched: a sink with a hardware mute, or any sink under PipeWire
// (whose monitors ignore the sink's mute). A sink whose mute is applied in software before its
// monitor (PulseAudio's null and most virtual sinks) reads as none: muting it would silence
// the phone too, so it is left playing.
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

// Whether muting a sink leaves its monitor's sound: `serverName` as the server reports it,
// `hardwareMute` the sink's hardware mute control.
bool muteKeepsMonitor(const char* serverName, bool hardwareMute);

}  // namespace tavlio
