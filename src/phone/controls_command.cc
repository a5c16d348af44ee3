// tavlio-phone controls HOST PORT [ID] [--seconds S] [--json]
#include "phone/folder_listing_text.h"
#include "phone/list_press.h"

namespace tavlio {
namespace {

// An ID that cannot be used ends the command with status 2 before the host is asked for anything.
// The rest is left to the shared helper, which gets one function to print the list and one to
// build the press.
int runControls(const CliOptions& options) {
  auto id = listChoice(options, "ID");
  if (!id) {
    printError(id.error());
    return 2;
  }
  return firstRecordThenPress<WindowControls>(
      options, MessageType::windowControls, "window controls", *id,
      [](const WindowControls& w) {
        printLine("window controls (generation " + std::to_string(w.generation) + "):");
        for (const WindowControl& c : w.controls) {
          printLine(std::to_string(c.id) + "  " + printable(c.kind) + "  at " + fraction(c.x) +
                    "," + fraction(c.y) + " size " + fraction(c.width) + "x" + fraction(c.height));
        }
      },
      [](const WindowControls& w, int64_t pick) -> std::optional<std::pair<MessageType, Bytes>> {
        // The pick is checked as a position in the list: with three controls 0 to 2 pass, and 3
        // gives no message to send.
        if (pick >= int64_t(w.controls.size()))
          return std::nullopt;
        // The list's generation goes back with the pick, so the press names the list it was chosen
        // from.
        return std::pair{MessageType::pressControl, encodeRecord(ControlPress{w.generation, pick})};
      });
}

PhoneCommand::Registration registration({
    "controls",
    "controls HOST PORT [ID] [--seconds S] [--json]",
    "list the front window's close, minimize and tab-close controls, or press one",
    "Waits (at most --seconds, 5 by default) for the first list of the front window's controls\n"
    "the host publishes and prints it: \"window controls (generation N):\", then one line per\n"
    "control, \"ID  KIND  at X,Y size WxH\" in fractions of the display (--json: the record as\n"
    "sent). With ID, then presses that control of the list and prints \"pressed ID\".\n",
    runControls,
});

}  // namespace
}  // namespace tavlio
