// The control protocol between a running host and the `tavlio status|approve|...` commands: one
// JSON request per line, one JSON reply per line, over the host's private Unix socket.
//
//   request: {"command": "status"|"approve"|"deny"|"devices"|"remove"|"disconnect"|"send"|
//                        "lid-mode"|"stay-available"|"relaunch"|"test-hang"|"camera"|"anywhere"|
//                        "show",
//             "code": "123 456" (approve), "request": "UUID" (approve, deny), "id": "..." (remove),
//             "paths": ["/absolute/file", ...] (send),
//             "value": "on"|"off" (lid-mode), "onPower"|"always"|"never" (stay-available),
//                      "1" to "120" seconds (test-hang),
//             "action": "allow"|"deny"|"stop" (camera), "on"|"off"|"nudge"|"status" (anywhere)}
//   reply:   {"ok": true, "message": "...", "devices": [...] (devices only),
//             "pairing": {"request": "UUID", "name": "...", "code": "123 456"} (status, while one
//             is pending)}
//            {"ok": false, "error": "..."}
// An answer names the pairing request it was given for, by its code or its id: approve needs
// one of them, and an answer for a request that is no longer the pending one changes nothing.
// Plain functions and values; no I/O here. The host answers requests on its main queue.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "protocol/records.h"
#include "server/host_server.h"

namespace tavlio {

enum class ControlCommand {
  status,
  approve,
  deny,
  devices,
  remove,
  disconnect,
  send,
  lidMode,
  stayAvailable,
  relaunch,
  testHang,  // refused unless the host runs with its test hooks on
  camera,
  anywhere,
  show,
};

// camera allow: paired phones may watch the camera; deny: they may not (a viewing ends); stop:
// the viewing in progress ends.
enum class CameraControl { allow, deny, stop };
std::optional<CameraControl> cameraControlNamed(std::string_view name);
const char* cameraControlName(CameraControl action);
// What `tavlio anywhere` does with connecting from anywhere.
enum class AnywhereAction { on, off, nudge, status };
std::optional<AnywhereAction> anywhereActionNamed(std::string_view name);
const char* anywhereActionName(AnywhereAction action);

struct ControlRequest {
  ControlCommand command = ControlCommand::status;
  std::optional<std::string> code;      // approve: approve only when it matches
  std::string id;                       // remove: the device's id
  std::vector<std::string> paths = {};  // send: absolute paths of regular files
  std::string requestId = {};           // approve, deny: only this pairing request
  std::string value = {};  // lid-mode, stay-available: the new setting; test-hang: seconds
  CameraControl cameraAction = CameraControl::stop;  // camera
  AnywhereAction action = AnywhereAction::status;    // anywhere
  bool operator==(const ControlRequest&) const = default;
};

struct ControlDevice {
  std::string id;
  std::string name;
  Date pairedAt = 0;
  Date lastSeen = 0;
  bool operator==(const ControlDevice&) const = default;
};

// The pending pairing request as status reports it.
struct ControlPairing {
  std::string requestId;
  std::string name;  // made safe for a terminal
  std::string code;
  bool operator==(const ControlPairing&) const = default;
};

struct ControlReply {
  bool ok = false;
  std::string text;  // the message on success, the error otherwise
  std::vector<ControlDevice> devices;
  std::optional<ControlPairing> pairing = std::nullopt;
  bool operator==(const ControlReply&) const = default;
};

std::optional<ControlCommand> controlCommandNamed(std::string_view name);
const char* controlCommandName(ControlCommand command);

// Whether `value` is one the command takes (see the request above); the error for the user.
Result<void> checkControlValue(ControlCommand command, std::string_view value);

// One line (without its newline) each way. Decoding never throws; bad input is an error text.
std::string encodeControlRequest(const ControlRequest& request);
Result<ControlRequest> decodeControlRequest(std::string_view line);
std::string encodeControlReply(const ControlReply& reply);
Result<ControlReply> decodeControlReply(std::string_view line);

// A pairing code as the user may type it ("123 456", "123456", " 123-456 "): its six digits,
// or nullopt when it is not six digits with only spaces or hyphens between them.
std::optional<std::string> normalizePairingCode(std::string_view text);
// "123456" -> "123 456".
std::string formatPairingCode(std::string_view digits);

// What the control commands act on; implemented by the application model on its main queue.
class HostControl {
 public:
  struct PendingPairing {
    std::string deviceName;      // already made safe for display
    std::string code;            // "123 456"
    std::string requestId = {};  // tells one request from the next
  };
  virtual ~HostControl() = default;
  virtual HostStatus status() = 0;
  virtual std::optional<uint16_t> listeningPort() = 0;
  virtual std::vector<PairedDevice> devices() = 0;
  virtual std::optional<PendingPairing> pendingPairing() = 0;
  // Answers the pending request; false when none is pending any more.
  virtual bool respondToPairing(bool approve) = 0;
  virtual void removeDevice(const std::string& id) = 0;
  virtual void endSession() = 0;
  // Sends the files to the live session's phone, one after another; false when this host
  // cannot send files.
  virtual bool sendFiles(const std::vector<std::string>& paths) {
    (void)paths;
    return false;
  }
  // Brings up the panel on this computer's desktop; false when the host runs without one.
  virtual bool openPanel() { return false; }
  // Lid-closed mode: switched when `on` is given; the line that explains it, or none when
  // this host has no lid-closed mode.
  virtual std::optional<std::string> lidMode(std::optional<bool> on) {
    (void)on;
    return std::nullopt;
  }
  // The stay-available setting ("onPower", "always", "never"): stored and applied when given;
  // the one in force, or none when this host cannot keep the computer awake.
  virtual std::optional<std::string> stayAvailable(std::optional<std::string> mode) {
    (void)mode;
    return std::nullopt;
  }
  // Starts a fresh copy once this host has stopped, and stops it; false when it cannot.
  virtual bool relaunch() { return false; }
  // Test hook: keeps the main queue busy for `seconds` (as a hung host would); false when the
  // host runs without its test hooks.
  virtual bool blockMainQueue(int seconds) {
    (void)seconds;
    return false;
  }
  // Allows or refuses camera viewing (stored), or ends the viewing; the error says why it was
  // not done (no camera; viewing cannot be allowed for a user who may not open the camera).
  virtual Result<void> controlCamera(CameraControl action) {
    (void)action;
    return unexpected(std::string("this host has no camera"));
  }
  // Connecting from anywhere; nullopt when this host cannot (no web client).
  virtual std::optional<HostServer::AnywhereState> anywhereState() { return std::nullopt; }
  // Stores the setting and switches the coordinator; asynchronous.
  virtual void setConnectFromAnywhere(bool on) { (void)on; }
  virtual void nudgeAnywhere() {}
  // This computer's tailnet address, scanned now.
  virtual std::optional<std::string> tailnetAddress() { return std::nullopt; }
};

// One line about connecting from anywhere: "off", "online", "connecting", "offline, next try
// in 8 s", with the peer links and relays in use.
std::string describeAnywhere(const HostServer::AnywhereState& state);

ControlReply handleControlRequest(const ControlRequest& request, HostControl& host);

// Text safe to print on a terminal: control and bidirectional-override characters become '?'.
std::string terminalSafe(std::string_view text);
// "2026-12-18 23:10" in local time, from seconds since 2001-01-01 UTC.
std::string formatDate(Date date);

}  // namespace tavlio
