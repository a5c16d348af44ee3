// tavlio-phone apps HOST PORT [--out FOLDER]
#include "phone/app_lines.h"
#include "phone/file_fetch.h"
#include "phone/phone_command.h"
#include "phone/service_session.h"
#include "protocol/json_codec.h"

namespace tavlio {
namespace {

// Seconds to wait for the list.
constexpr double kListWait = 10;

// Checks the arguments and folder before connecting, so those mistakes end with 2 and no session.
// The rest happens in callbacks: authorization sends the request and starts the timer, and the
// list that arrives stops it, gets printed and finishes the session.
int runApps(const CliOptions& options) {
  if (!options.arguments.empty()) {
    printError("apps takes no arguments after HOST PORT");
    return 2;
  }
  std::string folder;
  if (!options.outDir.empty()) {
    auto checked = outputFolder(options.outDir);
    if (!checked) {
      printError(checked.error());
      return 2;
    }
    folder = *checked;
  }
  return withServiceSession(options, [&](PhoneRuntime& rt, ServiceSession& session) {
    // Outside both callbacks because one sets it and the other cancels it.
    WorkHandle limit;
    session.onAuthorized = [&](const Authorized&) {
      session.client().send(MessageType::requestApps, {});
      // Counted from authorization, so time spent connecting does not use up the ten seconds.
      limit = rt.after(kListWait, [&] { session.fail("no app list from the host"); });
    };
    session.onMessage = [&](MessageType type, const Bytes& payload) {
      // Once the session is ending, for example after the timeout, a late list is ignored.
      if (type != MessageType::appList || session.ending())
        return;
      auto list = decodeRecord<AppList>(payload);
      if (!list)
        return session.fail("the host's app list could not be read");
      limit->cancel();
      // An icon that cannot be saved makes the exit status 1, but its app and the remaining ones
      // are still printed.
      int status = 0;
      for (const AppInfo& app : *list) {
        std::string path;
        if (!folder.empty() && app.icon) {
          auto saved = saveAppIcon(app, folder);
          if (saved) {
            path = *saved;
          } else {
            printError("icon of " + app.bundleID + ": " + saved.error());
            status = 1;
          }
        }
        printLine(appLine(app, path));
      }
      printLine(std::to_string(list->size()) + " apps");
      session.finish(status);
    };
    return session.run();
  });
}

PhoneCommand::Registration registration({
    "apps",
    "apps HOST PORT [--out FOLDER]",
    "list the apps running on the host, with their icons",
    "Prints one line per app, in the host's order: \"app PID BUNDLE active|inactive icon=SIZE\n"
    "NAME\" (SIZE the PNG's bytes, or none), then \"N apps\".\n"
    "  --out FOLDER    also save each icon there as BUNDLE.png (numbered, never replacing a\n"
    "                  file); the line then names the file instead of the size\n",
    runApps,
});

}  // namespace
}  // namespace tavlio
