// tavlio-phone actions HOST PORT [INDEX] [--seconds S] [--json]
#include "phone/folder_listing_text.h"
#include "phone/list_press.h"

namespace tavlio {
namespace {

// Leaves the waiting to firstRecordThenPress and hands it two callbacks: one prints the list, the
// other turns the picked index into the message to send. A bad INDEX ends with 2 before that call.
int runActions(const CliOptions& options) {
  auto index = listChoice(options, "INDEX");
  if (!index) {
    printError(index.error());
    return 2;
  }
  return firstRecordThenPress<AppActions>(
      options, MessageType::appActions, "app actions", *index,
      [](const AppActions& a) {
        printLine("actions of " + printable(a.app) + " (generation " +
                  std::to_string(a.generation) + "):");
        for (const AppAction& action : a.actions) {
          printLine(std::to_string(action.index) + "  " + printable(action.menu) + " > " +
                    printable(action.title) + "  " + printable(action.shortcut));
        }
      },
      [](const AppActions& a, int64_t pick) -> std::optional<std::pair<MessageType, Bytes>> {
        // With three actions, 0 to 2 pass and 3 gives none, so no request is built.
        if (pick >= int64_t(a.actions.size()))
          return std::nullopt;
        // The generation travels with the index, tying the pick to the list it was made from.
        return std::pair{MessageType::performAppAction,
                         encodeRecord(AppActionRequest{a.generation, pick})};
      });
}

// A namespace-scope object: its constructor, run at static initialization, hands over the
// command's texts and runActions.
PhoneCommand::Registration registration({
    "actions",
    "actions HOST PORT [INDEX] [--seconds S] [--json]",
    "list the front app's menu actions, or perform one",
    "Waits (at most --seconds, 5 by default) for the first list of the front app's menu actions\n"
    "the host publishes and prints it: \"actions of APP (generation N):\", then one line per\n"
    "action, \"INDEX  MENU > TITLE  SHORTCUT\" (--json: the record as sent). With INDEX, then\n"
    "performs that action of the list and prints \"pressed INDEX\".\n",
    runActions,
});

}  // namespace
}  // namespace tavlio
