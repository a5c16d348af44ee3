/*
 * Turns a toolkit's key binding text into a KeyChord. shortcutFromKeyBinding() decides between the
 * GTK and Qt notations by the punctuation, and both parsers collect modifiers from the left until
 * only the key remains. An unknown modifier or a missing key rejects the whole text, so no partial
 * chord is returned.
 */
#include "platform/linux/atspi/atspi_key_binding.h"

#include <cctype>
#include <string_view>
#include <vector>

namespace tavlio {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Sets the modifier `name` names; false when it names none.
bool applyModifier(std::string_view name, KeyChord& chord) {
  std::string m = lower(name);
  if (m == "control" || m == "ctrl" || m == "ctl" || m == "primary")
    chord.control = true;
  else if (m == "shift")
    chord.shift = true;
  else if (m == "alt" || m == "mod1")
    chord.alt = true;
  else if (m == "super" || m == "mod4" || m == "hyper" || m == "meta")  // Qt's Meta is Super
    chord.super = true;
  else
    return false;
  return true;
}

// Qt's key names for the keys X names otherwise.
std::string xKeyName(std::string key) {
  // Matching is exact, including case; names not listed, such as "S" or "F5", pass through
  // unchanged.
  static constexpr std::pair<std::string_view, std::string_view> kQtNames[] = {
      {"Del", "Delete"},   {"Esc", "Escape"},       {"Backspace", "BackSpace"},
      {"PgUp", "Page_Up"}, {"PgDown", "Page_Down"}, {"Enter", "Return"},
      {"Space", "space"},  {"+", "plus"},           {"-", "minus"},
      {"=", "equal"},      {",", "comma"},          {".", "period"},
      {"/", "slash"},
  };
  for (auto [qt, x] : kQtNames) {
    if (key == qt)
      return std::string(x);
  }
  return key;
}

// "<Primary><Shift>s" sets control, then shift, and leaves "s" as the key. An unclosed "<" or an
// empty "<>" gives nullopt.
std::optional<KeyChord> parseGtk(std::string_view accel) {
  KeyChord chord;
  while (!accel.empty() && accel.front() == '<') {
    size_t close = accel.find('>');
    if (close == std::string_view::npos)
      return std::nullopt;
    if (!applyModifier(accel.substr(1, close - 1), chord))
      return std::nullopt;
    accel.remove_prefix(close + 1);
  }
  if (accel.empty())
    return std::nullopt;
  chord.key = std::string(accel);
  return chord;
}

std::optional<KeyChord> parseQt(std::string_view text) {
  KeyChord chord;
  // "Ctrl++" ends in the key "+"; split at '+' signs that follow a modifier.
  while (true) {
    // Searching from index 1 lets a leading "+" be the key: "Ctrl++" splits at index 4, the
    // remaining "+" has no further sign, and xKeyName() makes it "plus". "Ctrl+" leaves nothing
    // and gives nullopt.
    size_t plus = text.find('+', 1);
    if (plus == std::string_view::npos)
      break;
    if (!applyModifier(text.substr(0, plus), chord))
      return std::nullopt;
    text.remove_prefix(plus + 1);
  }
  if (text.empty())
    return std::nullopt;
  chord.key = xKeyName(std::string(text));
  return chord;
}

}  // namespace

std::optional<KeyChord> shortcutFromKeyBinding(const std::string& binding) {
  if (binding.empty())
    return std::nullopt;
  // The accelerator is the last field: "s;<Alt>f;<Primary>s" yields "<Primary>s", and "f;;" yields
  // no shortcut.
  size_t semicolon = binding.rfind(';');
  if (semicolon != std::string::npos) {
    std::string_view accel = std::string_view(binding).substr(semicolon + 1);
    return accel.empty() ? std::nullopt : parseGtk(accel);
  }
  if (binding.front() == '<')
    return parseGtk(binding);
  return parseQt(binding);
}

}  // namespace tavlio
