// The wire records: plain data whose field names are the JSON keys (see json_codec.h for the
// encoding rules). Optional fields are std::optional and are left out of the JSON when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/mac_gesture.h"
#include "base/uuid.h"

namespace tavlio {

// ---- string enumerations (the raw string is the case name) ----

enum class HandshakeFailureReason {
  // The case names are the strings on the wire, so renaming one changes the protocol, while
  // reordering them does not alter those strings.
  versionMismatch,
  denied,
  timedOut,
  badSignature,
  notAcceptingNewDevices,
  busyPairing,
  pairNearbyFirst,
};
// automatic comes first and is also the default in SessionConfig.
enum class PictureQuality { automatic, sharper, dataSaver };
enum class ScreenMode { beside, onlyThisScreen, mirror };
enum class NoticeKind {
  screenRecordingMissing,
  accessibilityMissing,
  shapedDisplayUnavailable,
  fileSaved,
  info,
};
enum class CameraState { starting, live, turnedOffOnMac, needsPermission, lidClosed, noCamera, failed };

// A date: seconds since 2001-01-01 00:00:00 UTC (see kUnixTo2001 in base/wall_clock.h).
using Date = double;

// ---- handshake ----

struct ClientHandshake {
  // SecureChannel::transcript() hashes identityKey, ephemeralKey and deviceID from this record, so
  // those three must reach the host byte for byte or the two sides derive different keys and
  // pairing codes.
  int64_t protocolVersion = 2;
  std::string deviceID;
  std::string deviceName;
  Bytes identityKey;   // 32-byte Ed25519 public key
  Bytes ephemeralKey;  // 32-byte X25519 public key
  bool operator==(const ClientHandshake&) const = default;
};

struct HostHandshake {
  // hostID, identityKey and ephemeralKey are the host's share of the transcript. The phone needs
  // them before it can compute that hash and, from it, its proof and the session keys.
  int64_t protocolVersion = 2;
  std::string hostID;
  std::string hostName;
  Bytes identityKey;
  Bytes ephemeralKey;
  Bytes signature;
  bool clientIsPaired = false;
  bool operator==(const HostHandshake&) const = default;
};

struct ClientProof {
  // Signs SecureChannel::proofMessage(): the 32-byte transcript followed by the 6 bytes of
  // "client", 38 bytes in total. An Ed25519 signature is 64 bytes long.
  Bytes signature;
  bool operator==(const ClientProof&) const = default;
};

struct HandshakeFailure {
  // A failure built without a reason reads as denied.
  HandshakeFailureReason reason = HandshakeFailureReason::denied;
  bool operator==(const HandshakeFailure&) const = default;
};

struct Authorized {
  std::string hostID;
  std::string hostName;
  bool resumed = false;
  // Absent and empty are different states here: only an absent address leaves its key out of the
  // JSON.
  std::optional<std::string> tailnetAddress;
  bool operator==(const Authorized&) const = default;
};

// ---- session and display ----

struct SessionConfig {
  // The numbers are plain fields rather than optionals, so a 0 that was sent cannot be told from
  // one that was never filled in.
  double widthPoints = 0;
  double heightPoints = 0;
  double density = 0;
  int64_t maxFramesPerSecond = 0;
  PictureQuality quality = PictureQuality::automatic;
  bool soundOnPhone = false;
  ScreenMode screenMode = ScreenMode::beside;
  bool operator==(const SessionConfig&) const = default;
};

struct StreamInfo {
  // Pixel sizes are whole numbers and point sizes are fractional, so the scale is a quotient: 2400
  // pixels over 1200 points is 2 pixels per point. Point sizes start at 0, so check them before
  // dividing.
  int64_t pixelWidth = 0;
  int64_t pixelHeight = 0;
  double pointWidth = 0;
  double pointHeight = 0;
  int64_t framesPerSecond = 0;
  bool isShapedDisplay = false;
  bool operator==(const StreamInfo&) const = default;
};

struct AudioFormat {
  double sampleRate = 0;
  int64_t channels = 0;
  bool operator==(const AudioFormat&) const = default;
};

struct PointerState {
  double x = 0;
  double y = 0;
  bool operator==(const PointerState&) const = default;
};

struct TextFocus {
  // The rectangle is not optional: it is present even when isEditing is false, so read the flag
  // first.
  bool isEditing = false;
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const TextFocus&) const = default;
};

struct ProbeResult {
  // Has the same type as ProbeEvent::id, which lets a result be matched to the probe that carried
  // that number.
  int64_t id = 0;
  std::string kind;
  bool operator==(const ProbeResult&) const = default;
};

struct WindowControl {
  int64_t id = 0;
  std::string kind;
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowControl&) const = default;
};

struct WindowControls {
  // ControlPress repeats this number next to a control's id, so a press can be tied to the list it
  // was chosen from rather than to a newer one that reuses the id.
  int64_t generation = 0;
  std::vector<WindowControl> controls;
  bool operator==(const WindowControls&) const = default;
};

struct ControlPress {
  // Both numbers are needed to name a control: id picks the entry, generation the WindowControls
  // list it belongs to.
  int64_t generation = 0;
  int64_t id = 0;
  bool operator==(const ControlPress&) const = default;
};

// ---- Mac services ----

struct AppInfo {
  // Signed 32-bit, as in AppActivation, so a pid taken from the list goes back without narrowing.
  int32_t pid = 0;
  std::string name;
  std::string bundleID;
  std::optional<Bytes> icon;
  bool isActive = false;
  bool operator==(const AppInfo&) const = default;
};
using AppList = std::vector<AppInfo>;

struct AppActivation {
  int32_t pid = 0;
  bool operator==(const AppActivation&) const = default;
};

struct AppAction {
  int64_t index = 0;
  std::string title;
  std::string menu;
  std::string shortcut;
  bool operator==(const AppAction&) const = default;
};

struct AppActions {
  std::string app;
  // Plays the same part as in WindowControls: AppActionRequest returns it with an index, so that
  // an index into an old list can be recognised.
  int64_t generation = 0;
  std::vector<AppAction> actions;
  bool operator==(const AppActions&) const = default;
};

struct AppActionRequest {
  // index corresponds to AppAction::index, a stored field, and need not be the position in the
  // actions vector.
  int64_t generation = 0;
  int64_t index = 0;
  bool operator==(const AppActionRequest&) const = default;
};

struct FolderRequest {
  // Sent by the phone, so the whole JSON record must fit in kMaxJsonMessageBytes, and escaping
  // counts towards that limit.
  std::string path;
  bool operator==(const FolderRequest&) const = default;
};

struct FolderEntry {
  std::string name;
  std::string path;
  bool isFolder = false;
  int64_t size = 0;
  // Counts from 2001, not 1970: 86400 is 2001-01-02 00:00:00 UTC. A Unix time has to have
  // 978,307,200 subtracted first.
  std::optional<Date> modified;
  bool operator==(const FolderEntry&) const = default;
};

struct FolderListing {
  std::string path;
  std::string name;
  std::optional<std::string> parent;
  std::vector<FolderEntry> entries;
  // Separate from entries, so a failed listing can be told from a folder that is merely empty.
  std::optional<std::string> error;
  bool operator==(const FolderListing&) const = default;
};

struct FileRequest {
  std::string path;
  bool operator==(const FileRequest&) const = default;
};

struct FileOffer {
  // The same id opens each fileChunk payload as 16 raw bytes and returns in FileEnd. Chunks carry
  // neither name nor size, so the receiver has to keep this offer to make sense of them.
  Uuid id;
  std::string name;
  int64_t size = 0;
  bool operator==(const FileOffer&) const = default;
};

struct FileEnd {
  Uuid id;
  bool operator==(const FileEnd&) const = default;
};

struct ClipboardItem {
  // The one record with a larger cap: 2,000,000 bytes of text at up to six JSON bytes each, plus
  // 256, makes 12,000,256.
  std::string text;
  bool pasteNow = false;
  bool operator==(const ClipboardItem&) const = default;
};

struct Notice {
  NoticeKind kind = NoticeKind::info;
  std::string message;
  bool operator==(const Notice&) const = default;
};

struct MacAlert {
  std::string kind;
  bool active = false;
  bool operator==(const MacAlert&) const = default;
};

struct MacStatus {
  // An absent battery stays distinct from a reading of 0.
  std::optional<int64_t> battery;
  bool onPower = false;
  bool lidClosed = false;
  bool lidMode = false;
  bool tooWarm = false;
  int64_t sleepsAt = 0;
  int64_t warnsAt = 0;
  std::optional<std::string> wakeAddress;
  std::optional<std::string> lanAddress;
  bool operator==(const MacStatus&) const = default;
};

struct CameraStatus {
  // A default-constructed status reports starting, so set the state before sending it for any
  // other situation.
  CameraState state = CameraState::starting;
  std::optional<std::string> message;
  bool operator==(const CameraStatus&) const = default;
};

// ---- InputEvent: a tagged union, on the wire an object with exactly one key (the case) ----

struct MoveRelative { double dx = 0, dy = 0; bool operator==(const MoveRelative&) const = default; };
struct MoveAbsolute { double x = 0, y = 0; bool operator==(const MoveAbsolute&) const = default; };
// Press and release are the same type told apart by down, so a full click takes two events.
struct ButtonEvent {
  int64_t button = 0;
  bool down = false;
  int64_t clickCount = 0;
  bool operator==(const ButtonEvent&) const = default;
};
struct ScrollEvent { double dx = 0, dy = 0; bool operator==(const ScrollEvent&) const = default; };
// Shares dx and dy with ScrollEvent but adds phase. It is a type of its own because the variant's
// alternative decides the wire key.
struct ScrollGesture {
  double dx = 0, dy = 0;
  int64_t phase = 0;
  bool operator==(const ScrollGesture&) const = default;
};
struct KeyEvent {
  uint16_t keyCode = 0;
  bool down = false;
  // Uses an unsigned 64-bit integer; a double holds such values exactly only up to 2^53, so bits
  // could be lost if it were converted to one.
  uint64_t flags = 0;
  bool operator==(const KeyEvent&) const = default;
};
struct TextEvent { std::string text; bool operator==(const TextEvent&) const = default; };
struct GestureEvent {
  MacGesture gesture = MacGesture::missionControl;
  bool operator==(const GestureEvent&) const = default;
};
struct WindowGrab { double x = 0, y = 0; bool operator==(const WindowGrab&) const = default; };
struct WindowMove {
  double dx = 0, dy = 0, scale = 0;
  bool operator==(const WindowMove&) const = default;
};
// Has the same single field as WindowArrange. Only the variant alternative separates the two, so
// keep them as distinct structs instead of aliases.
struct WindowRelease { std::string snap; bool operator==(const WindowRelease&) const = default; };
struct WindowArrange { std::string snap; bool operator==(const WindowArrange&) const = default; };
struct ProbeEvent {
  double x = 0, y = 0;
  int64_t id = 0;
  bool operator==(const ProbeEvent&) const = default;
};

// Cases in wire order: moveRelative, moveAbsolute, button, scroll, scrollGesture, key, text,
// gesture, windowGrab, windowMove, windowRelease, windowArrange, probe.
using InputEvent = std::variant<MoveRelative,
                                MoveAbsolute,
                                ButtonEvent,
                                ScrollEvent,
                                ScrollGesture,
                                KeyEvent,
                                TextEvent,
                                GestureEvent,
                                WindowGrab,
                                WindowMove,
                                WindowRelease,
                                WindowArrange,
                                ProbeEvent>;

}  // namespace tavlio
