// tavlio-phone clipboard HOST PORT [--set TEXT [--paste]] [--watch SECONDS]
#include "phone/folder_listing_text.h"
#include "phone/phone_command.h"
#include "phone/service_session.h"
#include "protocol/json_codec.h"

namespace tavlio {
namespace {

// Seconds the session lasts after a text with --paste was sent (the host pastes 0.05 s after it
// took the text).
constexpr double kPasteLinger = 1;

// Combinations that make no sense are refused with status 2 before a session is opened. After that
// the order is: authorized, send the text if there is one, then watch() as the last step.
int runClipboard(const CliOptions& options) {
  if (!options.arguments.empty()) {
    printError("clipboard takes no arguments after HOST PORT; text goes with --set TEXT");
    return 2;
  }
  if (!options.setText && !options.watchSeconds) {
    printError("clipboard needs --set TEXT or --watch SECONDS (see tavlio-phone clipboard --help)");
    return 2;
  }
  if (options.paste && !options.setText) {
    printError("--paste goes with --set TEXT");
    return 2;
  }
  return withServiceSession(options, [&](PhoneRuntime& rt, ServiceSession& session) {
    WorkHandle watchEnd;
    // Clipboard messages are dropped until this is set, so nothing is printed before the line that
    // announces the watch.
    bool watching = false;
    // Ends the session at once, after the paste delay, or after the watch time. With --watch the
    // paste delay is not added, so the watch time alone decides how long the host has for the
    // paste.
    auto watch = [&] {
      if (!options.watchSeconds) {
        // The host pastes a moment after it took the text; the session stays until it has.
        if (options.paste)
          watchEnd = rt.after(kPasteLinger, [&] { session.finish(0); });
        else
          session.finish(0);
        return;
      }
      watching = true;
      // The printed number loses its fraction, but the timer does not: --watch 2.5 prints 2 and
      // waits 2.5 s.
      printLine("watching the clipboard for " + std::to_string(int64_t(*options.watchSeconds)) +
                " s");
      watchEnd = rt.after(*options.watchSeconds, [&] { session.finish(0); });
    };
    session.onAuthorized = [&](const Authorized&) {
      if (!options.setText)
        return watch();
      // The next step hangs on the callback passed to send(), so with both options the watch
      // follows the text instead of starting beside it.
      session.client().send(
          MessageType::clipboard, encodeRecord(ClipboardItem{*options.setText, options.paste}),
          [&] {
            printLine(std::string("clipboard set") + (options.paste ? " and pasted" : ""));
            watch();
          });
    };
    session.onMessage = [&](MessageType type, const Bytes& payload) {
      if (type != MessageType::clipboard || !watching)
        return;
      // An item that cannot be decoded is skipped and the watch goes on. Escaping keeps each text
      // on one output line, even when it contains line breaks.
      if (auto item = decodeRecord<ClipboardItem>(payload))
        printLine("clipboard: " + printable(item->text));
    };
    return session.run();
  });
}

// Registers the command together with its usage line and help text, so a change to the checks in
// runClipboard belongs here too.
PhoneCommand::Registration registration({
    "clipboard",
    "clipboard HOST PORT [--set TEXT [--paste]] [--watch SECONDS]",
    "put text on the host's clipboard, or watch what is copied there",
    "  --set TEXT      put TEXT on the host's clipboard (prints \"clipboard set\")\n"
    "  --paste         and paste it at once into whatever has the keyboard focus there\n"
    "  --watch S       for S seconds, print \"clipboard: TEXT\" for each text copied on the\n"
    "                  host (after \"watching the clipboard for S s\"); line breaks, tabs,\n"
    "                  backslashes and other control characters are shown escaped (\\n, \\t,\n"
    "                  \\\\, \\xNN). The host sends only what is copied after the session began.\n"
    "With both, the text is set first, then the watch begins.\n",
    runClipboard,
});

}  // namespace
}  // namespace tavlio
