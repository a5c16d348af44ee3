// tavlio-phone send-input HOST PORT JSON...
#include "phone/live_session.h"
#include "phone/phone_command.h"
#include "protocol/json_codec.h"

namespace tavlio {
namespace {

// Seconds to wait for streamInfo (the host has set the display up) before sending anyway.
constexpr double kStreamInfoWait = 3;

int runSendInput(const CliOptions& options) {
  if (options.arguments.empty()) {
    printError("send-input needs at least one input event, e.g. '{\"text\":{\"_0\":\"hello\"}}'");
    return 2;
  }
  std::vector<Bytes> events;
  for (const auto& text : options.arguments) {
    auto event = decodeRecord<InputEvent>(toBytes(text));
    if (!event) {
      printError(
          "not a valid input event: " + text +
          " (expected one key naming the case, e.g. {\"moveAbsolute\":{\"x\":0.5,\"y\":0.5}})");
      return 2;
    }
    // The event is encoded again from its decoded form, so what travels is the codec's output and
    // not the text the user typed.
    events.push_back(encodeRecord(*event));
  }
  return withRuntime(options, [&](PhoneRuntime& rt) {
    LiveSession session(rt, /*sendConfig=*/true);
    size_t next = 0;
    bool sending = false;
    WorkHandle fallback, step;
    // The lambda schedules itself through this name, which needs a std::function declared before
    // its body.
    std::function<void()> sendNext = [&] {
      if (next >= events.size()) {
        // This counts events handed to the client; nothing here waits for the host to confirm
        // them.
        printLine("sent: " + std::to_string(events.size()));
        session.endWithGoodbye();
        return;
      }
      session.client().send(MessageType::input, events[next++]);
      // Three events with an interval of 0.5 go out at about 0, 0.5 and 1 s, and the goodbye
      // follows at 1.5 s. Without an interval the calls nest, and the whole list is sent before
      // begin() returns.
      if (options.interval > 0)
        step = rt.after(options.interval, sendNext);
      else
        sendNext();
    };
    // Both streamInfo and the fallback timer lead here; the flag lets the first one win, so a
    // repeated streamInfo does not start a second pass over the events.
    auto begin = [&] {
      if (sending)
        return;
      sending = true;
      if (fallback)
        fallback->cancel();
      sendNext();
    };
    // The fallback wait counts from authorization, not from the start of the connection.
    session.onAuthorized = [&](const Authorized&) { fallback = rt.after(kStreamInfoWait, begin); };
    session.onMessage = [&](MessageType type, const Bytes&) {
      if (type == MessageType::streamInfo)
        begin();
    };
    session.start();
    return rt.run();
  });
}

PhoneCommand::Registration registration({
    "send-input",
    "send-input HOST PORT JSON... [--interval S] [display options of session]",
    "send input events (InputEvent JSON), then say goodbye",
    "Checks every JSON argument first (a bad one exits 2 before connecting), holds a session\n"
    "like \"session\", and once the host reports the stream (or after 3 s) sends the events in\n"
    "order, --interval seconds apart (default 0), then says goodbye. Examples:\n"
    "  '{\"moveAbsolute\":{\"x\":0.5,\"y\":0.5}}'  "
    "'{\"button\":{\"button\":0,\"down\":true,\"clickCount\":1}}'\n"
    "  '{\"text\":{\"_0\":\"hello\"}}'  '{\"key\":{\"keyCode\":36,\"down\":true,\"flags\":0}}'\n",
    runSendInput,
});

}  // namespace
}  // namespace tavlio
