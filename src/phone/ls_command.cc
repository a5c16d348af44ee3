// tavlio-phone ls HOST PORT [PATH] [--json]
#include "phone/folder_listing_text.h"
#include "phone/phone_command.h"
#include "phone/service_session.h"
#include "protocol/json_codec.h"

namespace tavlio {
namespace {

// Seconds allowed between authorization and the listing; the time spent on the handshake doesn't
// count.
constexpr double kListingWait = 30;

// Returns 2 for a bad command line before any connection is made, otherwise what the session ends
// with.
int runLs(const CliOptions& options) {
  if (options.arguments.size() > 1) {
    printError("ls takes at most one PATH (see tavlio-phone ls --help)");
    return 2;
  }
  // No PATH becomes an empty path, which asks the host for its top folders.
  std::string path = options.arguments.empty() ? std::string() : options.arguments[0];
  return withServiceSession(options, [&](PhoneRuntime& rt, ServiceSession& session) {
    // Declared outside the callbacks because one sets it and the other cancels it. Both hold it by
    // reference, so it has to stay in scope while session.run() runs.
    WorkHandle wait;
    session.onAuthorized = [&](const Authorized&) {
      session.client().sendRecord(MessageType::listFolder, FolderRequest{path});
      wait = rt.after(kListingWait, [&] {
        session.fail("the host sent no listing within " + std::to_string(int(kListingWait)) +
                     " seconds");
      });
    };
    session.onMessage = [&](MessageType type, const Bytes& payload) {
      // Other message types are skipped and leave the timer running.
      if (type != MessageType::folderListing)
        return;
      auto listing = decodeRecord<FolderListing>(payload);
      if (!listing)
        return session.fail("the host's listing could not be read");
      if (wait)
        wait->cancel();
      if (options.json)
        printLine(toString(encodeRecord(*listing)));
      else
        std::fputs(formatListing(*listing).c_str(), stdout);
      std::fflush(stdout);
      // With --json no separate error line is added to the output, but the exit status is still 1
      // when the listing has an error.
      if (listing->error && !options.json)
        printError(*listing->error);
      session.finish(listing->error ? 1 : 0);
    };
    return session.run();
  });
}

// The fields are name, usage, summary, details and the function to run; main.cc builds its command
// table and the help for ls from them.
PhoneCommand::Registration registration({
    "ls",
    "ls HOST PORT [PATH] [--json]",
    "list a folder on the host (no PATH: the host's top folders)",
    "Asks the host for the listing of PATH (absent or \"\": the roots: Desktop, Documents,\n"
    "Downloads, ..., home) and prints it: \"name:\", \"path:\", \"parent:\" (\"(top folders)\"\n"
    "when the parent is the roots listing; no line at the roots), \"error:\" if the folder\n"
    "can't be opened, \"entries: N\", then one line per entry, folders first:\n"
    "  folder  NAME/\tPATH\n"
    "  file    NAME\tSIZE bytes\tPATH\n"
    "The host lists at most 600 entries. Exits 1 when the listing carries an error.\n"
    "  --json   print the listing as the host sent it, one JSON object on one line\n",
    runLs,
});

}  // namespace
}  // namespace tavlio
