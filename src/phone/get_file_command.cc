// tavlio-phone get-file HOST PORT PATH [--out DIR]
#include "phone/file_fetch.h"
#include "phone/phone_command.h"
#include "protocol/json_codec.h"

namespace tavlio {
namespace {

// Returns 2 for a wrong argument count, before connecting; otherwise the session's own result is
// the exit status.
int runGetFile(const CliOptions& options) {
  if (options.arguments.size() != 1) {
    printError("get-file needs exactly one PATH on the host (see tavlio-phone get-file --help)");
    return 2;
  }
  return withFileFetch(options, [&](PhoneRuntime&, ServiceSession& session, FileFetch& fetch) {
    // The request has to wait for authorization, so it is sent from this callback and not before
    // run(). The callbacks hold references to the session, the fetch and the options, which is
    // enough because run() is called inside the same scope.
    session.onAuthorized = [&](const Authorized&) {
      session.client().sendRecord(MessageType::requestFile, FileRequest{options.arguments[0]});
      fetch.waitForFile();
    };
    session.onMessage = [&](MessageType type, const Bytes& payload) {
      fetch.handle(type, payload);
    };
    return session.run();
  });
}

// Constructed during static initialization; runGetFile has internal linkage and is reached only
// through the pointer given here.
PhoneCommand::Registration registration({
    "get-file",
    "get-file HOST PORT PATH [--out DIR]",
    "fetch one file from the host into a folder",
    "Asks the host for the file at PATH (a path on the host, as \"ls\" shows it) and saves it in\n"
    "DIR (default: the current folder) under its own name, made safe: one path component, no\n"
    "leading dots, never replacing a file that is there (\"name 2.ext\" instead). The file is\n"
    "written to a hidden temporary file first and appears only once it is complete. Prints\n"
    "\"saved: PATH\", \"size: N\" and \"sha256: HEX\"; progress of long transfers goes to stderr.\n"
    "The host's answer for folders, apps and unreadable files is printed and exits 1.\n"
    "  --out DIR   an existing folder to save into\n",
    runGetFile,
});

}  // namespace
}  // namespace tavlio
