// tavlio-phone: the phone side of the protocol on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "phone/phone_command.h"
#include "phone/phone_identity.h"
#include "phone/phone_runtime.h"

namespace tavlio {
namespace {

// The command table is built from PhoneCommand::all(), so a newly registered command shows up
// without a change here.
void printUsage() {
  std::string text =
      "tavlio-phone: acts as a phone towards a Tavlio host: pairs, holds sessions, records the\n"
      "screen stream and sends input. For testing and debugging hosts.\n"
      "\n"
      "Usage: tavlio-phone COMMAND HOST PORT [ARGUMENTS] [OPTIONS]\n"
      "       tavlio-phone COMMAND --via URL HOST [ARGUMENTS] [OPTIONS]\n"
      "\n"
      "Commands:\n";
  for (const auto& c : PhoneCommand::all()) {
    std::string name = c.name;
    // Pads to a column of 14 with at least two spaces before the summary: "ls" grows to 14
    // characters, while a name of 13 grows to 15 and pushes its summary one column right.
    name.resize(std::max<size_t>(name.size() + 2, 14), ' ');
    text += "  " + name + c.summary + "\n";
  }
  text +=
      "\n"
      "Options for every command:\n"
      "  --identity FILE  the phone's identity: device ID, name and key, in a file of mode 0600\n"
      "                   made on first use (default " +
      defaultIdentityPath() +
      ").\n"
      "                   Hosts' keys are pinned in known_hosts.json next to it; a pinned host\n"
      "                   that shows another key is refused (\"host key changed\").\n"
      "  --name NAME      the device name of a new identity (default \"tavlio-phone\")\n"
      "  --timeout S      seconds to wait for the host's authorization (default 80)\n"
      "  --via URL        reach the host through the rendezvous service at URL (https://...)\n"
      "                   rather than HOST PORT; HOST is then the host's ID or name as paired\n"
      "                   (pair on the local network first: the service forwards only phones\n"
      "                   the host has published as paired). Every command works this way.\n"
      "  --transport T    the remote transport with --via: relay (the service's relay)\n"
      "  --ca FILE        with --via, trust this CA besides the system's (a self-run service)\n"
      "  -h, --help       this text; \"tavlio-phone COMMAND --help\" tells about one command\n"
      "\n"
      "Exit status: 0 done, 1 refused or failed, 2 bad command line.\n";
  std::fputs(text.c_str(), stdout);
}

// Expects a summary without a final full stop and details that end in a newline, since it adds the
// stop and one more newline itself.
void printCommandHelp(const PhoneCommand& c) {
  std::string text = "Usage: tavlio-phone " + c.usage + "\n\n" + c.summary + ".\n\n" + c.details +
                     "\nSee tavlio-phone --help for the options every command takes.\n";
  std::fputs(text.c_str(), stdout);
}

// Settles bad command lines (2) and help requests (0) here, so a command's own function runs only
// with parsed options and a known name.
int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Running with no arguments prints the same text as --help but counts as a bad command line, so
  // a script sees 2 and not 0.
  if (args.empty()) {
    printUsage();
    return 2;
  }
  auto options = parseCommandLine(args);
  if (!options) {
    printError(options.error());
    return 2;
  }
  // Must come before the lookup: with --help alone the command is empty and would be reported as
  // unknown.
  if (options->help && options->command.empty()) {
    printUsage();
    return 0;
  }
  // Looked up before help is handled, so --help after a misspelt command gives an error and status
  // 2.
  const PhoneCommand* command = PhoneCommand::find(options->command);
  if (!command) {
    printError("unknown command \"" + options->command + "\" (see tavlio-phone --help)");
    return 2;
  }
  if (options->help) {
    printCommandHelp(*command);
    return 0;
  }
  // The command's return value becomes the exit status of the process.
  return command->run(*options);
}

}  // namespace
}  // namespace tavlio

int main(int argc, char** argv) {
  return tavlio::run(argc, argv);
}
