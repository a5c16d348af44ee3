// speaker_mute_probe [--any-sink] get|on|off: the default PulseAudio sink's mute as the host
// reads and sets it. get prints "true", "false" or "none"; on and off print "ok" or "failed".
// --any-sink also uses a sink whose mute would silence its monitor.
#include <cstdio>
#include <cstring>

#include "platform/linux/pulse/pulse_speaker_mute.h"

int main(int argc, char** argv) {
  int i = 1;
  bool anySink = i < argc && std::strcmp(argv[i], "--any-sink") == 0;
  if (anySink)
    ++i;
  if (i >= argc)
    return 2;
  tavlio::PulseSpeakerMute mute(anySink);
  if (std::strcmp(argv[i], "get") == 0) {
    std::optional<bool> m = mute.isMuted();
    std::puts(!m ? "none" : *m ? "true" : "false");
    return 0;
  }
  bool on = std::strcmp(argv[i], "on") == 0;
  std::puts(mute.setMuted(on) ? "ok" : "failed");
  return 0;
}
