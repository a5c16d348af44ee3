// The system gestures a phone can ask for (the wire names are their case names). Shared by the
// wire records and the input platform contract, so neither has to include the other.
#pragma once

namespace tavlio {

enum class MacGesture {
  missionControl,
  appExpose,
  spaceLeft,
  spaceRight,
  showDesktop,
  nextApp,
  previousApp,
  spotlight,
  zoomIn,
  zoomOut,
  playPause,
  nextTrack,
  previousTrack,
  volumeUp,
  volumeDown,
  mute,
  brightnessUp,
  brightnessDown,
  lockMac,
};

}  // namespace tavlio
