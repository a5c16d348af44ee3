// tavlio-phone screenshot HOST PORT [--out DIR]
#include "phone/file_fetch.h"
#include "phone/phone_command.h"
#include "protocol/json_codec.h"

namespace tavlio {
namespace {

// The host answers this while its first frame is not yet complete; asking again helps.
constexpr const char* kNotReadyText = "The screenshot isn't ready yet. Try again in a moment.";
// The first request is not counted, so the host is asked at most five times.
constexpr int kRetries = 4;
constexpr double kRetryDelay = 0.5;
// Seconds to wait for the first videoFrame.
constexpr double kFirstFrameWait = 20;

int runScreenshot(const CliOptions& options) {
  if (!options.arguments.empty()) {
    printError(
        "screenshot takes no arguments after HOST PORT (see tavlio-phone screenshot --help)");
    return 2;
  }
  return withFileFetch(options, [&](PhoneRuntime& rt, ServiceSession& session, FileFetch& fetch) {
    bool asked = false;
    int retries = 0;
    WorkHandle frameWait, retry;
    // Serves the first request and each repeat, so the wait for the file is set up again every
    // time.
    auto ask = [&] {
      session.client().send(MessageType::requestScreenshot, {});
      fetch.waitForFile();
    };
    // Returning true means that a repeat has been scheduled. Other notices, and a "not ready"
    // after the fourth repeat, return false and are left to fetch.
    fetch.onNotice = [&](const Notice& notice) {
      // The comparison needs the host's exact wording; if that text changes, no repeats happen.
      if (notice.message != kNotReadyText || retries >= kRetries)
        return false;
      ++retries;
      retry = rt.after(kRetryDelay, ask);
      return true;
    };
    session.onAuthorized = [&](const Authorized&) {
      // No screenshot is requested yet: the first videoFrame is the sign that the stream runs, and
      // it triggers ask().
      session.client().sendRecord(MessageType::sessionConfig, options.config);
      frameWait = rt.after(kFirstFrameWait, [&] {
        if (!asked)
          session.fail("no video frame arrived within " + std::to_string(int(kFirstFrameWait)) +
                       " seconds (is the host allowed to record the screen?)");
      });
    };
    session.onMessage = [&](MessageType type, const Bytes& payload) {
      // Only the first frame is a trigger; later frames go on to fetch like other messages.
      if (type == MessageType::videoFrame && !asked) {
        asked = true;
        if (frameWait)
          frameWait->cancel();
        ask();
        return;
      }
      // The notice is only printed; the session goes on until a frame comes or the deadline
      // passes.
      if (type == MessageType::notice && !asked) {
        // Before the first frame, a notice may tell why there will be none.
        if (auto notice = decodeRecord<Notice>(payload))
          printError("notice " + std::string(enumName(notice->kind)) + ": " + notice->message);
        return;
      }
      fetch.handle(type, payload);
    };
    // The handlers capture locals by reference, so they depend on this call not returning before
    // the run loop ends.
    return session.run();
  });
}

PhoneCommand::Registration registration({
    "screenshot",
    "screenshot HOST PORT [--out DIR] [display options of session]",
    "save a PNG screenshot of the host's screen",
    "Starts the screen stream (sessionConfig, with the display options of \"session\"), waits\n"
    "for the first video frame, asks for a screenshot and saves the PNG the host sends in DIR\n"
    "(default: the current folder) like get-file does. Prints \"saved: PATH\", \"size: N\" and\n"
    "\"sha256: HEX\".\n"
    "  --out DIR   an existing folder to save into\n",
    runScreenshot,
});

}  // namespace
}  // namespace tavlio
