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
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) ||
      v < 0 || v > kMaxPause)
    return unexpected("\"" + step + "\": the seconds must be a number from 0 to 600");
  return v;
}

// Message types the host sends during a session (what an await can wait for).
std::optional<MessageType> hostMessageType(std::string_view name) {
  for (int byte = int(MessageType::streamInfo); byte < int(MessageType::sealed); ++byte) {
    auto type = messageTypeFromByte(uint8_t(byte));
    if (type && messageTypeName(*type) == name)
      return type;
  }
  return std::nullopt;
}

Result<ScriptStep> parseStep(const std::string& arg) {
  ScriptStep step;
  step.text = arg;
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
                    "\" (an input event {...}, wait:S, quiet:S or await:TYPE[:S])");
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
