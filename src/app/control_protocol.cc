/*
 * Defines the messages of the control socket and carries them out. Requests and replies are JSON
 * objects of one line each; the decoders turn such a line into a typed record or an error
 * sentence. decodeControlRequest ties keys to the commands that may use them, and
 * handleControlRequest relies on part of that when it calls HostControl and words the outcome.
 * Device names pass through terminalSafe before they enter a reply's text, so that they cannot
 * steer a terminal that prints it.
 */
#include "app/control_protocol.h"

#include <charconv>
#include <cstdlib>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <ctime>
#include <nlohmann/json.hpp>

#include "base/wall_clock.h"

namespace tavlio {

using nlohmann::json;

namespace {

// Read in both directions, by controlCommandNamed and controlCommandName, so a name is spelled
// once and the two cannot disagree. A command missing here would be encoded as "?" and refused by
// the decoder.
constexpr struct {
  ControlCommand command;
  const char* name;
} kCommands[] = {
    {ControlCommand::status, "status"},
    {ControlCommand::approve, "approve"},
    {ControlCommand::deny, "deny"},
    {ControlCommand::devices, "devices"},
    {ControlCommand::remove, "remove"},
    {ControlCommand::disconnect, "disconnect"},
    {ControlCommand::send, "send"},
    {ControlCommand::lidMode, "lid-mode"},
    {ControlCommand::stayAvailable, "stay-available"},
    {ControlCommand::relaunch, "relaunch"},
    {ControlCommand::testHang, "test-hang"},
    {ControlCommand::camera, "camera"},
    {ControlCommand::anywhere, "anywhere"},
    {ControlCommand::show, "show"},
};

// Camera and anywhere both send their choice under the key "action"; the command decides whether
// this table or the next one reads it.
constexpr struct {
  CameraControl action;
  const char* name;
} kCameraActions[] = {
    {CameraControl::allow, "allow"},
    {CameraControl::deny, "deny"},
    {CameraControl::stop, "stop"},
};

constexpr struct {
  AnywhereAction action;
  const char* name;
} kAnywhereActions[] = {
    {AnywhereAction::on, "on"},
    {AnywhereAction::off, "off"},
    {AnywhereAction::nudge, "nudge"},
    {AnywhereAction::status, "status"},
};

// An indent of -1 keeps the object on one line, and JSON escapes a newline inside a string, so the
// line end can mark the end of a message. The replace handler turns invalid UTF-8 into U+FFFD,
// where dump would otherwise throw.
std::string dumpLine(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

ControlReply success(std::string text) {
  return ControlReply{true, std::move(text), {}, {}};
}
ControlReply failure(std::string text) {
  return ControlReply{false, std::move(text), {}, {}};
}

std::string quoted(const std::string& name) {
  return "\u201c" + name + "\u201d";
}

// terminalSafe comes last, so that it filters whatever displayName returns.
std::string safeName(const std::string& deviceName) {
  return terminalSafe(displayName(deviceName));
}

// Decodes one UTF-8 sequence at s[i]; returns its length (0 when invalid) and the code point.
size_t decodeUtf8(std::string_view s, size_t i, char32_t* cp) {
  unsigned char c = s[i];
  // The leading bits give the length: 110 for two bytes, 1110 for three, 11110 for four. A stray
  // continuation byte matches none of them and gives 0, and a sequence cut off by the end of the
  // text is refused as well.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size())
    return 0;
  // Keeps the payload bits of the first byte, to which each further byte adds six. For E2 82 AC
  // the value goes from 2 to 0x82 to 0x20ac, the euro sign.
  char32_t v = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = s[i + k];
    if ((cc & 0xc0) != 0x80)
      return 0;
    v = (v << 6) | (cc & 0x3f);
  }
  // The smallest value allowed for each length, indexed by len, which refuses overlong forms: C0
  // AF gives 0x2f, below the 0x80 that two bytes require. Surrogates and values past 0x10ffff are
  // refused with them.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[len] || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff))
    return 0;
  *cp = v;
  return len;
}

// The control characters can start escape sequences or move the cursor; the rest are bidirectional
// marks, embeddings, overrides and isolates, which can show text in another order than it is
// stored. Newline counts as unsafe too, so a device name cannot add a line of its own to a reply.
bool unsafeCodePoint(char32_t cp) {
  return cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) || cp == 0x061c || cp == 0x200e ||
         cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

// Puts the state on the first line and adds a line for the tailnet address, connecting from
// anywhere and a waiting pairing request only where there is something to say.
std::string statusText(HostControl& host) {
  HostStatus status = host.status();
  std::string text;
  if (std::holds_alternative<StatusStarting>(status)) {
    text = "starting";
  } else if (std::holds_alternative<StatusReady>(status)) {
    auto port = host.listeningPort();
    text = port ? "listening on port " + std::to_string(*port) : "ready";
  } else if (auto* c = std::get_if<StatusConnected>(&status)) {
    text = "connected to " + safeName(c->deviceName);
  } else if (auto* f = std::get_if<StatusFailed>(&status)) {
    text = "failed: " + terminalSafe(f->message);
  }
  if (auto address = host.tailnetAddress())
    text += "\ntailnet address " + terminalSafe(*address);
  // Said only once a service is set up; `tavlio anywhere status` says so otherwise.
  if (auto anywhere = host.anywhereState(); anywhere && anywhere->configured)
    text += "\nconnect from anywhere: " + describeAnywhere(*anywhere);
  if (auto pending = host.pendingPairing()) {
    text += "\npairing request from " + quoted(terminalSafe(pending->deviceName)) + ", code " +
            pending->code;
  }
  return text;
}

}  // namespace

std::optional<AnywhereAction> anywhereActionNamed(std::string_view name) {
  for (const auto& a : kAnywhereActions)
    if (name == a.name)
      return a.action;
  return std::nullopt;
}

const char* anywhereActionName(AnywhereAction action) {
  for (const auto& a : kAnywhereActions)
    if (action == a.action)
      return a.name;
  return "?";
}

std::string describeAnywhere(const HostServer::AnywhereState& state) {
  std::string text;
  // The order of the tests is the order of precedence: a missing service hides everything else,
  // then the switch, then a live connection. The wait is rounded up by adding 0.999 before the
  // cast, so 4.2 shows as 5 s and 5 stays 5 s.
  if (!state.configured)
    text = "not set up (no rendezvous service is configured)";
  else if (!state.enabled)
    text = "off";
  else if (state.online)
    text = "online";
  else if (state.retryIn)
    text =
        "offline, next try in " + std::to_string(static_cast<int>(*state.retryIn + 0.999)) + " s";
  else
    text = "connecting";
  // Added whatever the state above, as soon as either count is nonzero: one link and no relay
  // gives "(1 peer link, 0 relays)".
  if (state.links || state.relays)
    text += " (" + std::to_string(state.links) +
            (state.links == 1 ? " peer link, " : " peer links, ") + std::to_string(state.relays) +
            (state.relays == 1 ? " relay)" : " relays)");
  return text;
}

std::optional<ControlCommand> controlCommandNamed(std::string_view name) {
  for (const auto& c : kCommands)
    if (name == c.name)
      return c.command;
  return std::nullopt;
}

const char* controlCommandName(ControlCommand command) {
  for (const auto& c : kCommands)
    if (command == c.command)
      return c.name;
  return "?";
}

// Judges only a value that was given. Whether one may be absent is up to decodeControlRequest,
// which demands it for test-hang but lets lid-mode and stay-available go without.
Result<void> checkControlValue(ControlCommand command, std::string_view value) {
  switch (command) {
    case ControlCommand::lidMode:
      if (value == "on" || value == "off")
        return {};
      return unexpected("lid-mode is on or off, not \"" + terminalSafe(value) + "\"");
    case ControlCommand::stayAvailable:
      if (value == "onPower" || value == "always" || value == "never")
        return {};
      return unexpected("stay-available is onPower, always or never, not \"" + terminalSafe(value) +
                        "\"");
    case ControlCommand::testHang: {
      int seconds = 0;
      // from_chars accepts no leading space or plus sign and reports a number too large for int,
      // and end must reach the last character, so "30s" and " 30" both fail.
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (ec == std::errc() && end == value.data() + value.size() && seconds >= 1 && seconds <= 120)
        return {};
      return unexpected(std::string("test-hang takes 1 to 120 seconds"));
    }
    // The remaining commands refuse the key "value" altogether, even with an empty string.
    default:
      return unexpected(std::string(controlCommandName(command)) + " takes no value");
  }
}

std::optional<CameraControl> cameraControlNamed(std::string_view name) {
  for (const auto& a : kCameraActions)
    if (name == a.name)
      return a.action;
  return std::nullopt;
}

const char* cameraControlName(CameraControl action) {
  for (const auto& a : kCameraActions)
    if (action == a.action)
      return a.name;
  return "?";
}

// remove and send write their key even when it is empty, so the decoder can answer with the
// specific error. code, requestId and value are written for any command once filled in; it is the
// decoder that refuses a combination that does not fit.
std::string encodeControlRequest(const ControlRequest& request) {
  json j = {{"command", controlCommandName(request.command)}};
  if (request.code)
    j["code"] = *request.code;
  if (request.command == ControlCommand::remove)
    j["id"] = request.id;
  if (!request.requestId.empty())
    j["request"] = request.requestId;
  if (request.command == ControlCommand::send)
    j["paths"] = request.paths;
  if (!request.value.empty())
    j["value"] = request.value;
  if (request.command == ControlCommand::camera)
    j["action"] = cameraControlName(request.cameraAction);
  if (request.command == ControlCommand::anywhere)
    j["action"] = anywhereActionName(request.action);
  return dumpLine(j);
}

// A known key given to the wrong command, or with the wrong type, fails the whole request; null
// counts as a wrong type here. Keys it does not know are ignored. What a command cannot do without
// is checked after the key concerned has been read, because only then is it clear whether it was
// given.
Result<ControlRequest> decodeControlRequest(std::string_view line) {
  // With exceptions off, bad JSON yields a discarded value instead of a throw.
  json j = json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return unexpected(std::string("the request is not a JSON object"));
  auto cmd = j.find("command");
  if (cmd == j.end() || !cmd->is_string())
    return unexpected(std::string("the request has no command"));
  auto command = controlCommandNamed(cmd->get_ref<const std::string&>());
  if (!command)
    return unexpected("unknown command \"" + terminalSafe(cmd->get<std::string>()) + "\"");
  ControlRequest request;
  request.command = *command;
  if (auto code = j.find("code"); code != j.end()) {
    if (*command != ControlCommand::approve || !code->is_string())
      return unexpected(std::string("\"code\" is only a string given to approve"));
    request.code = code->get<std::string>();
  }
  if (auto id = j.find("id"); id != j.end()) {
    if (*command != ControlCommand::remove || !id->is_string())
      return unexpected(std::string("\"id\" is only a string given to remove"));
    request.id = id->get<std::string>();
  }
  if (auto id = j.find("request"); id != j.end()) {
    // An empty id is refused because an empty requestId means further on that none was given.
    if ((*command != ControlCommand::approve && *command != ControlCommand::deny) ||
        !id->is_string() || id->get_ref<const std::string&>().empty())
      return unexpected(std::string("\"request\" is only a request id given to approve or deny"));
    request.requestId = id->get<std::string>();
  }
  // deny may come without either and then applies to whichever request is waiting.
  if (*command == ControlCommand::approve && !request.code && request.requestId.empty())
    return unexpected(
        std::string("approve needs the request's code or id, so that it approves the request "
                    "that was shown"));
  if (*command == ControlCommand::remove && request.id.empty())
    return unexpected(std::string("remove needs a device id"));
  if (auto paths = j.find("paths"); paths != j.end()) {
    if (*command != ControlCommand::send || !paths->is_array())
      return unexpected(std::string("\"paths\" is only a list given to send"));
    for (const auto& p : *paths) {
      // A relative path would be resolved against the host's working directory, not that of the
      // command that sent it.
      if (!p.is_string() || p.get_ref<const std::string&>().empty() ||
          p.get_ref<const std::string&>()[0] != '/')
        return unexpected(std::string("send takes absolute file paths"));
      request.paths.push_back(p.get<std::string>());
    }
  }
  if (*command == ControlCommand::send && request.paths.empty())
    return unexpected(std::string("send needs at least one file"));
  if (auto value = j.find("value"); value != j.end()) {
    if (!value->is_string())
      return unexpected(std::string("\"value\" is a string"));
    // The check accepts no empty string for any command, so an empty request.value later means
    // that none was given.
    auto checked = checkControlValue(*command, value->get_ref<const std::string&>());
    if (!checked)
      return unexpected(checked.error());
    request.value = value->get<std::string>();
  }
  if (*command == ControlCommand::testHang && request.value.empty())
    return unexpected(std::string("test-hang needs a number of seconds"));
  auto action = j.find("action");
  if (action != j.end() && *command != ControlCommand::camera &&
      *command != ControlCommand::anywhere)
    return unexpected(std::string("\"action\" is only given to camera and anywhere"));
  if (*command == ControlCommand::camera) {
    std::optional<CameraControl> named;
    if (action != j.end() && action->is_string())
      named = cameraControlNamed(action->get_ref<const std::string&>());
    if (!named)
      return unexpected(std::string("camera needs an action: allow, deny or stop"));
    request.cameraAction = *named;
  }
  if (*command == ControlCommand::anywhere) {
    if (action == j.end())
      return unexpected(std::string("anywhere needs an action: on, off, nudge or status"));
    auto named = action->is_string() ? anywhereActionNamed(action->get_ref<const std::string&>())
                                     : std::nullopt;
    if (!named)
      return unexpected(std::string("\"action\" of anywhere is on, off, nudge or status"));
    request.action = *named;
  }
  return request;
}

// The text goes under "message" or "error" depending on ok, and decodeControlReply chooses the key
// in the same way. An empty device list and an absent pairing are left out and decode to the same
// empty state.
std::string encodeControlReply(const ControlReply& reply) {
  json j = {{"ok", reply.ok}};
  j[reply.ok ? "message" : "error"] = reply.text;
  if (!reply.devices.empty()) {
    json list = json::array();
    for (const auto& d : reply.devices)
      list.push_back(
          {{"id", d.id}, {"name", d.name}, {"pairedAt", d.pairedAt}, {"lastSeen", d.lastSeen}});
    j["devices"] = std::move(list);
  }
  if (reply.pairing)
    j["pairing"] = {{"request", reply.pairing->requestId},
                    {"name", reply.pairing->name},
                    {"code", reply.pairing->code}};
  return dumpLine(j);
}

// Only a line that is not a JSON object, or one without a boolean "ok", is an error. Elsewhere a
// missing or mistyped field becomes an empty string or 0, and a list entry that is not an object
// is skipped.
Result<ControlReply> decodeControlReply(std::string_view line) {
  json j = json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return unexpected(std::string("the host sent a reply that is not JSON"));
  auto ok = j.find("ok");
  if (ok == j.end() || !ok->is_boolean())
    return unexpected(std::string("the host sent a reply without \"ok\""));
  ControlReply reply;
  reply.ok = ok->get<bool>();
  auto text = j.find(reply.ok ? "message" : "error");
  if (text != j.end() && text->is_string())
    reply.text = text->get<std::string>();
  if (auto list = j.find("devices"); list != j.end() && list->is_array()) {
    for (const auto& d : *list) {
      if (!d.is_object())
        continue;
      ControlDevice device;
      auto str = [&](const char* key) {
        auto it = d.find(key);
        return it != d.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      auto num = [&](const char* key) {
        auto it = d.find(key);
        return it != d.end() && it->is_number() ? it->get<double>() : 0.0;
      };
      device.id = str("id");
      device.name = str("name");
      device.pairedAt = num("pairedAt");
      device.lastSeen = num("lastSeen");
      reply.devices.push_back(std::move(device));
    }
  }
  if (auto p = j.find("pairing"); p != j.end() && p->is_object()) {
    auto str = [&](const char* key) {
      auto it = p->find(key);
      return it != p->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    ControlPairing pairing{str("request"), str("name"), str("code")};
    // A pairing without a request id is dropped, since the id is what a later approve or deny can
    // name it by.
    if (!pairing.requestId.empty())
      reply.pairing = std::move(pairing);
  }
  return reply;
}

// Spaces and hyphens are dropped wherever they stand, so "123 456", "123-456" and "123456" all
// give 123456. Any other character, or a digit count other than six, gives nullopt. The result
// stays a string, which keeps leading zeros.
std::optional<std::string> normalizePairingCode(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      digits.push_back(c);
    else if (c != ' ' && c != '-')
      return std::nullopt;
  }
  if (digits.size() != 6)
    return std::nullopt;
  return digits;
}

std::string formatPairingCode(std::string_view digits) {
  // Anything but six characters is returned as it came, without grouping.
  if (digits.size() != 6)
    return std::string(digits);
  return std::string(digits.substr(0, 3)) + " " + std::string(digits.substr(3));
}

// Carries out one request on the host. A false or empty result from the host becomes a failure
// with a sentence of its own, so the person learns which ability or state is lacking. The returns
// behind the switches serve enum values that match no case.
ControlReply handleControlRequest(const ControlRequest& request, HostControl& host) {
  switch (request.command) {
    case ControlCommand::status: {
      ControlReply reply = success(statusText(host));
      // The structured copy carries the request id, which the text leaves out, so a client can
      // approve or deny exactly the request it showed.
      if (auto pending = host.pendingPairing())
        reply.pairing =
            ControlPairing{pending->requestId, terminalSafe(pending->deviceName), pending->code};
      return reply;
    }
    case ControlCommand::approve:
    case ControlCommand::deny: {
      auto pending = host.pendingPairing();
      if (!pending)
        return failure("no pairing request is waiting");
      bool approve = request.command == ControlCommand::approve;
      std::string from = quoted(terminalSafe(pending->deviceName));
      // The request that was shown may have been replaced by another since. Acting on the new one
      // would answer a request nobody had looked at, so the ids must match for deny too.
      if (!request.requestId.empty() && request.requestId != pending->requestId)
        return failure("the pairing request changed: the one waiting now is from " + from +
                       "; nothing was " + (approve ? "approved" : "denied"));
      // Repeats the decoder's rule, so that it also holds for a ControlRequest that was built
      // without decoding.
      if (approve && !request.code && request.requestId.empty())
        return failure("approve needs the request's code or id; nothing was approved");
      if (approve && request.code) {
        // Both codes are brought to bare digits before they are compared, so "123-456" matches a
        // host code written as 123 456.
        auto given = normalizePairingCode(*request.code);
        if (!given)
          return failure("\"" + terminalSafe(*request.code) +
                         "\" is not a pairing code (six digits, like 123 456)");
        // Neither code is repeated: the check is worth something only when a person compared
        // the code on the phone with the one this computer showed.
        auto expected = normalizePairingCode(pending->code);
        if (!expected || *given != *expected)
          return failure("the code does not match the one of the pairing request from " + from +
                         "; nothing was approved");
      }
      // Covers a request that went away after pendingPairing was read: the answer is the same as
      // when none was waiting.
      if (!host.respondToPairing(approve))
        return failure("no pairing request is waiting");
      return success(std::string(approve ? "approved " : "denied ") + from);
    }
    case ControlCommand::devices: {
      ControlReply reply = success("");
      auto list = host.devices();
      if (list.empty())
        reply.text = "no paired devices";
      for (const auto& d : list) {
        // The structured entry keeps the times as numbers and the name without the terminal
        // filter; only the text line is filtered and formatted for printing.
        reply.devices.push_back({d.id, displayName(d.name), d.pairedAt, d.lastSeen});
        if (!reply.text.empty())
          reply.text += "\n";
        reply.text += terminalSafe(d.id) + "  " + quoted(safeName(d.name)) + "  paired " +
                      formatDate(d.pairedAt) + "  last seen " + formatDate(d.lastSeen);
      }
      return reply;
    }
    case ControlCommand::remove: {
      // Looking the id up first lets an unknown one fail with a hint, and provides the name for
      // the answer.
      for (const auto& d : host.devices()) {
        if (d.id == request.id) {
          host.removeDevice(d.id);
          return success("removed " + quoted(safeName(d.name)) + " (" + terminalSafe(d.id) + ")");
        }
      }
      return failure("no paired device has the id " + terminalSafe(request.id) +
                     " (tavlio devices lists them)");
    }
    case ControlCommand::disconnect: {
      // c points into this local copy, so the name can still be read after endSession.
      HostStatus status = host.status();
      if (auto* c = std::get_if<StatusConnected>(&status)) {
        host.endSession();
        return success("ended the session with " + safeName(c->deviceName));
      }
      return failure("no phone is connected");
    }
    case ControlCommand::send: {
      HostStatus status = host.status();
      auto* c = std::get_if<StatusConnected>(&status);
      if (!c)
        return failure("no phone is connected");
      // Checks all paths before anything is sent, so one bad path fails the request as a whole.
      // stat follows symbolic links, so a link to a regular file passes.
      for (const auto& path : request.paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
          return failure("cannot read " + terminalSafe(path) + ": " + std::strerror(errno));
        if (!S_ISREG(st.st_mode))
          return failure(terminalSafe(path) + " is not a file; folders can't be sent");
      }
      if (!host.sendFiles(request.paths))
        return failure("this host cannot send files");
      size_t n = request.paths.size();
      return success("sending " + std::to_string(n) + (n == 1 ? " file" : " files") + " to " +
                     safeName(c->deviceName));
    }
    case ControlCommand::show: {
      if (!host.openPanel())
        return failure("the running host has no graphical interface (it runs headless)");
      return success("");
    }
    case ControlCommand::lidMode: {
      // Three states are needed: nullopt tells the host that no value was given, which is not the
      // same as off.
      std::optional<bool> on;
      if (!request.value.empty())
        on = request.value == "on";
      auto summary = host.lidMode(on);
      if (!summary)
        return failure("this host has no lid-closed mode (no power status on this desktop)");
      return success(*summary);
    }
    case ControlCommand::stayAvailable: {
      std::optional<std::string> mode;
      if (!request.value.empty())
        mode = request.value;
      auto now = host.stayAvailable(mode);
      if (!now)
        return failure("this host cannot keep the computer awake on this desktop");
      return success("stay available: " + *now);
    }
    case ControlCommand::relaunch:
      if (!host.relaunch())
        return failure("this host cannot restart itself");
      return success("restarting the host");
    case ControlCommand::testHang: {
      // atoi cannot report an error, so this relies on checkControlValue having limited the text
      // to a number from 1 to 120.
      int seconds = std::atoi(request.value.c_str());
      // A host that declines answers as if the command did not exist.
      if (!host.blockMainQueue(seconds))
        return failure("unknown command");
      return success("blocking the main queue for " + request.value + " s");
    }
    case ControlCommand::camera: {
      if (auto done = host.controlCamera(request.cameraAction); !done)
        return failure(done.error());
      switch (request.cameraAction) {
        case CameraControl::allow:
          return success("camera viewing allowed: paired phones can watch this computer's camera");
        case CameraControl::deny:
          return success("camera viewing turned off; a viewing in progress ends");
        case CameraControl::stop:
          return success("camera viewing stopped, if a phone was watching");
      }
      return failure("unknown camera action");
    }
    case ControlCommand::anywhere: {
      auto state = host.anywhereState();
      if (!state)
        return failure("this host cannot connect from anywhere");
      switch (request.action) {
        case AnywhereAction::on:
          // The switch is set even when no service is configured; the reply is still a success but
          // names the missing setting.
          host.setConnectFromAnywhere(true);
          if (!state->configured)
            return success(
                "connecting from anywhere is on, but no rendezvous service is configured "
                "(rendezvousURL in the settings)");
          return success("connecting from anywhere is on");
        case AnywhereAction::off:
          host.setConnectFromAnywhere(false);
          return success("connecting from anywhere is off");
        case AnywhereAction::nudge:
          if (!state->enabled)
            return failure("connecting from anywhere is off");
          host.nudgeAnywhere();
          return success("reconnecting to the rendezvous service unless it just tried");
        case AnywhereAction::status:
          return success("connect from anywhere: " + describeAnywhere(*state));
      }
      return failure("unknown action");
    }
  }
  return failure("unknown command");
}

// Puts one question mark in place of each unsafe character or undecodable byte and copies the rest
// unchanged, so an escape character before "[31m" leaves the harmless text "?[31m".
std::string terminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t len = decodeUtf8(text, i, &cp);
    if (len == 0) {
      out.push_back('?');
      // Only one byte is skipped after a failed decode, so that valid text right behind a stray
      // byte survives: "a", FF, "b" becomes "a?b".
      ++i;
      continue;
    }
    if (unsafeCodePoint(cp))
      out.push_back('?');
    else
      out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string formatDate(Date date) {
  // The offset moves a Date onto the Unix epoch that localtime_r expects, and the cast drops the
  // fraction of a second. The text is in the local time zone of the process.
  std::time_t t = std::time_t(date + kUnixTo2001);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

}  // namespace tavlio
