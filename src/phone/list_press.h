// What `tavlio-phone actions` and `tavlio-phone controls` share: the optional number after HOST
// PORT, and the session that waits for the first published list, prints it and presses one of
// its entries.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "phone/phone_command.h"
#include "phone/phone_runtime.h"
#include "phone/service_session.h"
#include "protocol/json_codec.h"

namespace tavlio {

// The one optional argument after HOST PORT: a number from 0.
inline Result<std::optional<int64_t>> listChoice(const CliOptions& options, const char* what) {
  if (options.arguments.empty())
    return std::optional<int64_t>();
  if (options.arguments.size() > 1)
    return unexpected(std::string("one ") + what + " at most after HOST PORT");
  const std::string& a = options.arguments[0];
  if (a.empty() || a.size() > 9 || a.find_first_not_of("0123456789") != std::string::npos)
    return unexpected(std::string(what) + " must be a number from 0, not \"" + a + "\"");
  return std::optional<int64_t>(std::stoll(a));
}

inline std::string fraction(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

// Waits for the first `type` message of the session (at most --seconds), prints it with
// `describe`, then, when `pick` is given, sends `press(record, pick)` and ends once it is out.
template <typename Record>
int firstRecordThenPress(
    const CliOptions& options,
    MessageType type,
    const char* waitingFor,
    std::optional<int64_t> pick,
    std::function<void(const Record&)> describe,
    std::function<std::optional<std::pair<MessageType, Bytes>>(const Record&, int64_t)> press) {
  return withServiceSession(options, [&](PhoneRuntime& rt, ServiceSession& session) {
    bool done = false;
    WorkHandle timeout;
    session.onAuthorized = [&](const Authorized&) {
      timeout = rt.after(options.seconds, [&] {
        if (!done)
          session.fail(std::string("no ") + waitingFor + " from the host within " +
                       std::to_string(int64_t(options.seconds)) + " s");
      });
    };
    session.onMessage = [&](MessageType t, const Bytes& payload) {
      if (t != type || done)
        return;
      auto record = decodeRecord<Record>(payload);
      if (!record)
        return;
      done = true;
      if (options.json)
        printLine(std::string(payload.begin(), payload.end()));
      else
        describe(*record);
      if (!pick)
        return session.finish(0);
      auto message = press(*record, *pick);
      if (!message)
        return session.fail("there is no " + std::to_string(*pick) + " in that list");
      session.client().send(message->first, message->second, [&session, pick] {
        printLine("pressed " + std::to_string(*pick));
        session.finish(0);
      });
    };
    return session.run();
  });
}

}  // namespace tavlio
