// The control protocol between a running host and the `tavlio status|approve|...` commands: one
// JSON request per line, one JSON reply per line, over the host's private Unix socket.
//
//   request: {"command": "status"|"approve"|"deny"|"devices"|"remove"|"disconnect"|"send"|"show",
//             "code": "123 456" (approve), "request": "UUID" (approve, deny), "id": "..." (remove),
//             "paths": ["/absolute/file", ...] (send)}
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

enum class ControlCommand { status, approve, deny, devices, remove, disconnect, send, show };

struct ControlRequest {
  ControlCommand command = ControlCommand::status;
  std::optional<std::string> code;      // approve: approve only when it matches
  std::string id;                       // remove: the device's id
  std::vector<std::string> paths = {};  // send: absolute paths of regular files
  std::string requestId = {};           // approve, deny: only this pairing request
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
};

ControlReply handleControlRequest(const ControlRequest& request, HostControl& host);

// Text safe to print on a terminal: control and bidirectional-override characters become '?'.
std::string terminalSafe(std::string_view text);
// "2026-12-18 23:10" in local time, from seconds since 2001-01-01 UTC.
std::string formatDate(Date date);

}  // namespace tavlio
