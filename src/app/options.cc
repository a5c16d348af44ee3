/*
 * Reads the command line in two stages. One pass over the arguments picks up options, takes the
 * first bare word as the command and gathers later bare words. After it, the command found decides
 * how many of those words are needed and where they go in the control request; with no command the
 * result is host mode. The first problem met ends the parse with a message, so a caller never sees
 * half-filled options.
 */
#include "app/options.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tavlio {

namespace {

// "--name=value" or "--name value"; advances i past what it used.
std::optional<std::string> takeValue(const std::vector<std::string>& args,
                                     size_t& i,
                                     const std::string& name,
                                     std::string* error) {
  const std::string& a = args[i];
  // "--port=" gives an empty string, not an error, so callers must judge empty values themselves.
  if (a.size() > name.size() && a.compare(0, name.size() + 1, name + "=") == 0)
    return a.substr(name.size() + 1);
  if (i + 1 >= args.size()) {
    *error = name + " needs a value";
    return std::nullopt;
  }
  // The next argument is taken as it stands, even with a leading dash. Moving i here keeps the
  // caller's loop from reading the value again as a word of its own.
  return args[++i];
}

// The "=" is part of the prefix test, so "--portable" is not mistaken for "--port".
bool isOption(const std::string& a, const std::string& name) {
  return a == name || a.rfind(name + "=", 0) == 0;
}

}  // namespace

std::string usageText() {
  return R"(Usage:
  tavlio [--headless] [--port N] [--config-dir DIR]
      Run the host: listen for phones on TCP port N (default 7720; 0 lets the system choose)
      and advertise it as "_kestrow._tcp" on the local network. Without --headless it is a
      tray application on the X display ($DISPLAY) that asks in a prompt before a new phone
      may pair; started again, it opens the running one's panel. With --headless (or without
      a display) it asks on this terminal. Settings and paired phones are kept in DIR
      (default $XDG_CONFIG_HOME/tavlio, else ~/.config/tavlio).

  tavlio status                      What the running host is doing.
  tavlio approve [--code "123 456"]  Allow the phone that asks to pair: with --code, only when
                                     the code matches the one it shows; without, the request
                                     is shown and only that one is approved.
  tavlio deny                        Refuse the phone that asks to pair (the one shown).
  tavlio devices                     List the paired phones.
  tavlio remove ID                   Forget a paired phone (ends its session).
  tavlio disconnect                  End the current session.
  tavlio send FILE...                Send files to the connected phone.
  tavlio show                        Open the tray application's panel.
  tavlio lid-mode [on|off]           Keep this computer running with its lid closed while the
                                     phone may need it (needs tavlio-helper); shows what it
                                     does now.
  tavlio stay-available [onPower|always|never]
                                     When this computer is kept from sleeping while idle
                                     (default onPower: while it runs on mains).
  tavlio relaunch                    Restart the running host.
  tavlio camera allow|deny|stop      Let paired phones watch this computer's camera, or not
                                     (deny also ends a viewing), or end the viewing now.
  tavlio anywhere on|off|nudge|status
                                     Connecting from anywhere through the rendezvous service
                                     (rendezvousURL in DIR/defaults.json): switch it on or
                                     off (kept), reconnect now, or show its state.
      These talk to the running host through $XDG_RUNTIME_DIR/tavlio/control (or
      DIR/control when XDG_RUNTIME_DIR is not set; give the host's --config-dir then).

  tavlio --help                      This text.

Exit status: 0 on success, 1 when a command fails or no host is running, 2 for bad options.
)";
}

// Options may stand before or after the command, except --code, which needs approve to its left.
Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
  std::optional<ControlCommand> command;
  std::vector<std::string> positional;
  std::string error;
  bool portGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Ends the parse at once: later arguments are not looked at, but a mistake further left has
    // already been reported.
    if (a == "--help" || a == "-h") {
      o.mode = Options::Mode::help;
      return o;
    } else if (a == "--headless") {
      o.headlessAsked = true;
    } else if (isOption(a, "--port")) {
      auto v = takeValue(args, i, "--port", &error);
      if (!v)
        return unexpected(error);
      unsigned value = 0;
      // For an unsigned value from_chars accepts no sign or leading blank. Comparing end with the
      // end of the text refuses "80x", and a number too big for unsigned shows in ec, so the cast
      // to 16 bits below loses nothing.
      auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), value);
      if (v->empty() || ec != std::errc() || end != v->data() + v->size() || value > 65535)
        return unexpected("--port needs a number from 0 to 65535, not \"" + *v + "\"");
      o.port = uint16_t(value);
      portGiven = true;
    } else if (isOption(a, "--config-dir")) {
      auto v = takeValue(args, i, "--config-dir", &error);
      if (!v)
        return unexpected(error);
      if (v->empty())
        return unexpected(std::string("--config-dir needs a folder"));
      o.configDir = *v;
    } else if (isOption(a, "--code")) {
      // An empty optional differs from approve too, so "--code" ahead of the command is refused
      // like "--code" with another command.
      if (command != ControlCommand::approve)
        return unexpected(std::string("--code goes with approve"));
      auto v = takeValue(args, i, "--code", &error);
      if (!v)
        return unexpected(error);
      // The normalized form serves only as a test; the request carries the code as it was typed.
      if (!normalizePairingCode(*v))
        return unexpected("\"" + *v + "\" is not a pairing code (six digits, like \"123 456\")");
      o.control.code = *v;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" passes as an ordinary word. There is no "--" to end the options, so a file
      // named "-x" has to be given as "./-x".
      return unexpected("unknown option " + a);
    } else if (!command) {
      command = controlCommandNamed(a);
      if (!command)
        return unexpected("unknown command \"" + a + "\"");
    } else {
      positional.push_back(a);
    }
  }
  // Without a command there can be no gathered words either, since the first bare word either
  // becomes the command or fails.
  if (!command) {
    o.mode = Options::Mode::host;
    return o;
  }
  // --config-dir stays allowed with a command, because the control socket may lie in that folder.
  if (o.headlessAsked || portGiven)
    return unexpected(std::string(controlCommandName(*command)) +
                      " talks to a running host; --headless and --port start one");
  o.mode = Options::Mode::control;
  o.control.command = *command;
  if (*command == ControlCommand::remove) {
    if (positional.size() != 1)
      return unexpected(
          std::string("remove needs exactly one device id (tavlio devices lists them)"));
    o.control.id = positional[0];
  } else if (*command == ControlCommand::send) {
    if (positional.empty())
      return unexpected(std::string("send needs at least one file"));
    // One file that cannot be resolved fails the whole command, so the request never holds only
    // part of the list.
    for (const auto& p : positional) {
      // The host runs elsewhere: it gets absolute paths.
      char* resolved = ::realpath(p.c_str(), nullptr);
      if (!resolved)
        return unexpected("cannot find " + terminalSafe(p) + ": " + std::strerror(errno));
      // realpath allocated the buffer because it was given null; the string takes a copy, and the
      // buffer is then freed.
      o.control.paths.push_back(resolved);
      std::free(resolved);
    }
  } else if (*command == ControlCommand::lidMode || *command == ControlCommand::stayAvailable ||
             *command == ControlCommand::testHang) {
    // lid-mode and stay-available may come without a value, which leaves control.value untouched;
    // test-hang may not.
    if (positional.size() > 1)
      return unexpected(std::string(controlCommandName(*command)) + " takes one value");
    if (!positional.empty()) {
      // Only the verdict is used here: the word itself goes into the request unchanged.
      auto checked = checkControlValue(*command, positional[0]);
      if (!checked)
        return unexpected(checked.error());
      o.control.value = positional[0];
    } else if (*command == ControlCommand::testHang) {
      return unexpected(std::string("test-hang needs a number of seconds"));
    }
  } else if (*command == ControlCommand::camera) {
    // Stays empty for no word, for several words and for an unknown one, so all three end in the
    // same message.
    std::optional<CameraControl> action;
    if (positional.size() == 1)
      action = cameraControlNamed(positional[0]);
    if (!action)
      return unexpected(std::string("camera needs one of allow, deny or stop"));
    o.control.cameraAction = *action;
  } else if (*command == ControlCommand::anywhere) {
    auto action = positional.size() == 1 ? anywhereActionNamed(positional[0]) : std::nullopt;
    if (!action)
      return unexpected(std::string("anywhere needs one of on, off, nudge or status"));
    o.control.action = *action;
  } else if (!positional.empty()) {
    // Reached by the commands that take no words, such as status or deny; only the first extra
    // word is named.
    return unexpected(std::string(controlCommandName(*command)) + " takes no argument \"" +
                      positional[0] + "\"");
  }
  return o;
}

}  // namespace tavlio
