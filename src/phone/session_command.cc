// tavlio-phone session HOST PORT [options]
#include "phone/live_session.h"
#include "phone/phone_command.h"

namespace tavlio {
namespace {

// Returns 2 for stray arguments and 1 when the recording can't be opened, both before anything is
// sent; after that the status is whatever rt.run() returns.
int runSession(const CliOptions& options) {
  if (!options.arguments.empty()) {
    printError("session takes no arguments after HOST PORT (see tavlio-phone session --help)");
    return 2;
  }
  return withRuntime(options, [&](PhoneRuntime& rt) {
    LiveSession session(rt, /*sendConfig=*/true);
    if (auto opened = session.openRecording(); !opened) {
      printError(opened.error());
      return 1;
    }
    // Declared outside the callback that fills them, so both handles last until rt.run() has
    // returned.
    WorkHandle end, drop;
    // The timers start at authorization, not at the connection attempt, so a slow handshake takes
    // nothing off --seconds.
    session.onAuthorized = [&](const Authorized&) {
      // Just one of the two endings is scheduled. With 5 seconds, --drop-after 2 drops the
      // connection at 2 and no goodbye is planned; --drop-after 5 is not below 5, so the session
      // ends with goodbye.
      if (options.dropAfter && *options.dropAfter < options.seconds)
        drop = rt.after(*options.dropAfter, [&session] { session.drop(); });
      else
        end = rt.after(options.seconds, [&session] { session.endWithGoodbye(); });
    };
    session.start();
    return rt.run();
  });
}

// A namespace-scope object, so the command is registered during static initialization, before
// main() runs; the braces pass name, usage, summary, details and handler in that order.
PhoneCommand::Registration registration({
    "session",
    "session HOST PORT [--seconds N] [--record FILE.h264] [--width W --height H --density D\n"
    "        --fps F --quality automatic|sharper|dataSaver --mode beside|onlyThisScreen|mirror]\n"
    "        [--sound] [--drop-after S]",
    "hold a session: send the display settings, ping, count (and record) what arrives",
    "Connects as an already paired phone, sends sessionConfig, pings every second and receives\n"
    "for --seconds (5 by default), then says goodbye. Prints \"authorized (resumed: ...)\" and,\n"
    "at the end, a summary of \"key: value\" lines (streamInfo, videoFormat, videoFrame,\n"
    "keyframes, audioFormat, audioChunkBytes, pong, pointer, notice, macStatus, other,\n"
    "ended). Each status of the computer (battery, power, lid, ...) and each alert is printed\n"
    "as it arrives, as \"status: ...\" and \"alert: ...\".\n"
    "  --record FILE     write the video as an Annex-B .h264 file (ffprobe and ffmpeg read it)\n"
    "  --width, --height display size in points (default 1280 x 800)\n"
    "  --density D       pixels per point, 1 to 4 (default 1)\n"
    "  --fps F           most frames per second (default 30)\n"
    "  --quality Q       automatic (default), sharper or dataSaver\n"
    "  --mode M          beside, onlyThisScreen or mirror (default mirror)\n"
    "  --sound           ask for the host's sound too\n"
    "  --drop-after S    close the connection abruptly after S seconds, without goodbye, so the\n"
    "                    host keeps the session for the phone to resume\n",
    runSession,
});

}  // namespace
}  // namespace tavlio
