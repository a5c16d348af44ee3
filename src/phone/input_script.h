// InputScript: the steps of `tavlio-phone input-script`, parsed from its command line: input
// events to send, pauses with or without pings, and waits for a host message. Parsing is pure
// (any thread); errors carry a message for the user.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "protocol/message_type.h"

namespace tavlio {

struct ScriptStep {
  enum class Kind {
    send,   // send `payload` as a `sendType` message
    wait,   // pause `seconds`, still pinging
    quiet,  // pause `seconds` sending nothing at all, not even pings
    await,  // wait up to `seconds` for a message of `awaitType` (and `awaitEditing`, if set)
  };
  Kind kind = Kind::send;
  std::string text;  // the argument as given
  Bytes payload;
  MessageType sendType = MessageType::input;
  double seconds = 0;
  bool awaitLine = false;  // await:stdin: a line on standard input instead of a message
  MessageType awaitType = MessageType::pointer;
  std::optional<bool> awaitEditing;  // textFocus only: the isEditing it must carry
};

inline constexpr double kDefaultAwaitSeconds = 10;

// One step per argument:
//   {"case":{...}}       an InputEvent
//   grab:X,Y  move:DX,DY[,SCALE]  release:SNAP  arrange:SNAP
//                        the window gestures (windowGrab, windowMove, scale 1 when left out,
//                        windowRelease, windowArrange)
//   bring-here  apps  activate:PID
//                        bringWindowsHere, requestApps, activateApp
//   wait:S   quiet:S     S seconds, 0 to 600
//   await:TYPE[:S]       TYPE a message type the host sends (pointer, textFocus, ...),
//                        editing / notEditing for a textFocus with that isEditing, or stdin
//                        for a line on standard input (a program driving the phone)
Result<std::vector<ScriptStep>> parseInputScript(const std::vector<std::string>& args);

}  // namespace tavlio
