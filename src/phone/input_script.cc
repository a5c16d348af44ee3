/*
 * Turns each command-line argument into one step, or into an error that quotes the argument. An
 * argument starting with a brace is decoded as an input event; otherwise the word before the first
 * colon picks the form, with the window gestures and app requests tried before the pauses and
 * waits. Payloads are encoded here already, so running the script only has to send them. The first
 * bad argument ends the parse and no steps are returned.
 */
#include "phone/input_script.h"

#include <charconv>
#include <cmath>

#include "protocol/json_codec.h"

namespace tavlio {
namespace {

constexpr double kMaxPause = 600;

Result<double> seconds(const std::string& step, std::string_view text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used up, so "5s" is refused: parsing stops at the s. The finite check
  // is needed for "nan", which would pass both range comparisons.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) ||
      v < 0 || v > kMaxPause)
    return unexpected("\"" + step + "\": the seconds must be a number from 0 to 600");
  return v;
}

// Message types the host sends during a session (what an await can wait for).
std::optional<MessageType> hostMessageType(std::string_view name) {
  // Tries the byte values from streamInfo up to, but not including, sealed, and skips those that
  // are no message type. The order of the enum therefore decides what an await accepts.
  for (int byte = int(MessageType::streamInfo); byte < int(MessageType::sealed); ++byte) {
    auto type = messageTypeFromByte(uint8_t(byte));
    if (type && messageTypeName(*type) == name)
      return type;
  }
  return std::nullopt;
}

// Comma-separated finite numbers, `min` to `max` of them.
std::optional<std::vector<double>> numbers(std::string_view text, size_t min, size_t max) {
  std::vector<double> out;
  while (true) {
    const size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    double v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // An empty part is an error, so "1,,2" and "1,2," are both refused.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || !std::isfinite(v))
      return std::nullopt;
    out.push_back(v);
    if (comma == std::string_view::npos)
      break;
    text = text.substr(comma + 1);
  }
  if (out.size() < min || out.size() > max)
    return std::nullopt;
  return out;
}

// The window gestures and the app requests, written short.
std::optional<Result<ScriptStep>> windowStep(ScriptStep step,
                                             const std::string& word,
                                             std::string_view rest,
                                             bool hasRest) {
  // The result has three cases: no value means the word isn't handled here and parseStep goes on,
  // an error means the word fits but its values don't, and a step means it is done.
  auto bad = [&](const char* form) -> std::optional<Result<ScriptStep>> {
    return Result<ScriptStep>(unexpected("\"" + step.text + "\": expected " + form));
  };
  // Moves `step` out, so it can be used only once, as the return value.
  auto event = [&](InputEvent e) -> std::optional<Result<ScriptStep>> {
    step.payload = encodeRecord(e);
    return Result<ScriptStep>(std::move(step));
  };
  if (word == "grab") {
    auto v = numbers(rest, 2, 2);
    return v ? event(WindowGrab{(*v)[0], (*v)[1]}) : bad("grab:X,Y");
  }
  if (word == "move") {
    auto v = numbers(rest, 2, 3);
    // "move:0.1,0.2" has two numbers and gets scale 1; "move:0.1,0.2,0.5" has three and gets 0.5.
    return v ? event(WindowMove{(*v)[0], (*v)[1], v->size() > 2 ? (*v)[2] : 1.0})
             : bad("move:DX,DY[,SCALE]");
  }
  if (word == "release" || word == "arrange") {
    if (!hasRest || rest.empty())
      return bad(word == "release" ? "release:SNAP" : "arrange:SNAP");
    return word == "release" ? event(WindowRelease{std::string(rest)})
                             : event(WindowArrange{std::string(rest)});
  }
  // These take no values: with a colon, as in "apps:", they fall through and parseStep reports
  // that it is not a step.
  if ((word == "bring-here" || word == "apps") && !hasRest) {
    step.sendType = word == "apps" ? MessageType::requestApps : MessageType::bringWindowsHere;
    return Result<ScriptStep>(std::move(step));
  }
  if (word == "activate") {
    auto v = numbers(rest, 1, 1);
    // The number was read as a double, so it must be whole and fit an int32_t before the cast
    // below: 12.5 and 2147483648 are refused.
    if (!v || (*v)[0] != std::floor((*v)[0]) || (*v)[0] < 0 || (*v)[0] > 2147483647)
      return bad("activate:PID");
    step.sendType = MessageType::activateApp;
    step.payload = encodeRecord(AppActivation{int32_t((*v)[0])});
    return Result<ScriptStep>(std::move(step));
  }
  return std::nullopt;
}

Result<ScriptStep> parseStep(const std::string& arg) {
  ScriptStep step;
  step.text = arg;
  // Checked before looking for a colon, since JSON is full of them. The decoded event is encoded
  // again, so what is sent is the codec's own form and not the user's text.
  if (!arg.empty() && arg[0] == '{') {
    auto event = decodeRecord<InputEvent>(toBytes(arg));
    if (!event)
      return unexpected("not a valid input event: " + arg +
                        " (expected one key naming the case, e.g. "
                        "{\"moveAbsolute\":{\"x\":0.5,\"y\":0.5}})");
    step.kind = ScriptStep::Kind::send;
    step.payload = encodeRecord(*event);
    return step;
  }
  auto colon = arg.find(':');
  std::string word = arg.substr(0, colon);
  std::string_view rest =
      colon == std::string::npos ? std::string_view() : std::string_view(arg).substr(colon + 1);
  ScriptStep send;
  send.text = arg;
  send.kind = ScriptStep::Kind::send;
  // An error is returned here as well, so a misspelled gesture value gets the message for its own
  // form.
  if (auto w = windowStep(send, word, rest, colon != std::string::npos))
    return std::move(*w);
  if (word == "wait" || word == "quiet") {
    auto s = seconds(arg, rest);
    if (!s)
      return unexpected(s.error());
    step.kind = word == "wait" ? ScriptStep::Kind::wait : ScriptStep::Kind::quiet;
    step.seconds = *s;
    return step;
  }
  if (word == "await" && colon != std::string::npos) {
    step.kind = ScriptStep::Kind::await;
    step.seconds = kDefaultAwaitSeconds;
    // For "await:pointer:5" the rest is "pointer:5": the colon at 7 splits it into "pointer" and 5
    // seconds. Without a second colon the whole rest is the type and the default limit stays.
    auto second = rest.find(':');
    std::string_view what = rest.substr(0, second);
    if (second != std::string_view::npos) {
      auto s = seconds(arg, rest.substr(second + 1));
      if (!s)
        return unexpected(s.error());
      step.seconds = *s;
    }
    if (what == "stdin") {
      step.awaitLine = true;
      return step;
    }
    // Both words wait for a textFocus and differ only in the value it must carry; a plain
    // "await:textFocus" leaves awaitEditing unset and takes either.
    if (what == "editing" || what == "notEditing") {
      step.awaitType = MessageType::textFocus;
      step.awaitEditing = what == "editing";
      return step;
    }
    auto type = hostMessageType(what);
    if (!type)
      return unexpected(
          "\"" + arg + "\": " + std::string(what) +
          " is not a message the host sends (e.g. pointer, textFocus, editing) nor stdin");
    step.awaitType = *type;
    return step;
  }
  return unexpected("not a step: \"" + arg +
                    "\" (an input event {...}, a window gesture grab:X,Y, move:DX,DY[,SCALE], "
                    "release:SNAP, arrange:SNAP, bring-here, apps, activate:PID, wait:S, quiet:S "
                    "or await:TYPE[:S])");
}

}  // namespace

Result<std::vector<ScriptStep>> parseInputScript(const std::vector<std::string>& args) {
  std::vector<ScriptStep> steps;
  for (const auto& arg : args) {
    auto step = parseStep(arg);
    if (!step)
      return unexpected(step.error());
    steps.push_back(std::move(*step));
  }
  return steps;
}

}  // namespace tavlio
