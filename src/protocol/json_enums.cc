// The raw strings of the string enumerations: each case's own name, in declaration order.
#include <array>
#include <span>

#include "protocol/json_codec.h"

namespace tavlio {

namespace {

// Maps enumerations to their wire strings and back by position: an enumerator's numeric value is
// its index in the matching table. Both directions pick the table through the namesOf overloads,
// so they cannot disagree with each other. Each table must follow the order of its enumeration,
// with values running from 0 without gaps; reordering one side alone silently changes what a
// string means.
constexpr std::array<std::string_view, 7> kReasonNames = {
    "versionMismatch",        "denied",      "timedOut",       "badSignature",
    "notAcceptingNewDevices", "busyPairing", "pairNearbyFirst"};
constexpr std::array<std::string_view, 3> kQualityNames = {"automatic", "sharper", "dataSaver"};
constexpr std::array<std::string_view, 3> kScreenModeNames = {"beside", "onlyThisScreen", "mirror"};
constexpr std::array<std::string_view, 5> kNoticeKindNames = {
    "screenRecordingMissing", "accessibilityMissing", "shapedDisplayUnavailable", "fileSaved",
    "info"};
constexpr std::array<std::string_view, 7> kCameraStateNames = {
    "starting", "live", "turnedOffOnMac", "needsPermission", "lidClosed", "noCamera", "failed"};
// The explicit size makes the compiler reject a surplus string, but one too few still compiles and
// leaves an empty name at the end.
constexpr std::array<std::string_view, 19> kGestureNames = {
    "missionControl", "appExpose",    "spaceLeft",      "spaceRight", "showDesktop",
    "nextApp",        "previousApp",  "spotlight",      "zoomIn",     "zoomOut",
    "playPause",      "nextTrack",    "previousTrack",  "volumeUp",   "volumeDown",
    "mute",           "brightnessUp", "brightnessDown", "lockMac"};

// The argument is only a tag: its type selects the overload and its value is ignored. The span
// refers to an array with static storage, so it stays valid after the return.
std::span<const std::string_view> namesOf(HandshakeFailureReason) {
  return kReasonNames;
}
std::span<const std::string_view> namesOf(PictureQuality) {
  return kQualityNames;
}
std::span<const std::string_view> namesOf(ScreenMode) {
  return kScreenModeNames;
}
std::span<const std::string_view> namesOf(NoticeKind) {
  return kNoticeKindNames;
}
std::span<const std::string_view> namesOf(CameraState) {
  return kCameraStateNames;
}
std::span<const std::string_view> namesOf(MacGesture) {
  return kGestureNames;
}

template <typename E>
std::string_view nameOf(E v) {
  std::span<const std::string_view> names = namesOf(E{});
  size_t i = size_t(v);
  // A value past the table, such as 7 for the seven reasons, gives an empty view instead of an
  // out-of-bounds read.
  return i < names.size() ? names[i] : std::string_view();
}

}  // namespace

std::string_view enumName(HandshakeFailureReason v) {
  return nameOf(v);
}
std::string_view enumName(PictureQuality v) {
  return nameOf(v);
}
std::string_view enumName(ScreenMode v) {
  return nameOf(v);
}
std::string_view enumName(NoticeKind v) {
  return nameOf(v);
}
std::string_view enumName(CameraState v) {
  return nameOf(v);
}
std::string_view enumName(MacGesture v) {
  return nameOf(v);
}

// Exact, case-sensitive search whose index becomes the enumerator: "mirror" is found at 2 and
// returns ScreenMode(2), while "Mirror" returns nullopt.
template <typename E>
std::optional<E> enumFromName(std::string_view name) {
  std::span<const std::string_view> names = namesOf(E{});
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name)
      return E(i);
  }
  return std::nullopt;
}

// The template body is visible only in this file, so each enumeration needs its instantiation
// here; E is deduced from the return type.
template std::optional<HandshakeFailureReason> enumFromName(std::string_view);
template std::optional<PictureQuality> enumFromName(std::string_view);
template std::optional<ScreenMode> enumFromName(std::string_view);
template std::optional<NoticeKind> enumFromName(std::string_view);
template std::optional<CameraState> enumFromName(std::string_view);
template std::optional<MacGesture> enumFromName(std::string_view);

}  // namespace tavlio
