// The phone's keyboard in X terms: each virtual key code of the wire protocol maps to the X keysym
// of the key it stands for (US positions), and its modifier flags map to X modifier keys. Pure
// functions over one table; usable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavlio {

// What the phone's Command key does on this desktop.
enum class CommandKeyRole { control, super };

// The X keysym for a virtual key code; nullopt for codes with no key (or the Fn key).
std::optional<uint32_t> keysymForKeyCode(uint16_t keyCode, CommandKeyRole command);

// Whether the key code is itself a modifier key (Shift, Control, Option, Command, Caps Lock).
bool isModifierKeyCode(uint16_t keyCode);

// The modifier keysyms the flags ask for, in press order (Control, Shift, Alt, Super). Command
// adds Control or Super per `command`; a keysym appears at most once.
std::vector<uint32_t> modifierKeysymsForFlags(uint64_t flags, CommandKeyRole command);

// The keysym that types a Unicode code point (Latin-1 keysyms for Latin-1, the Unicode keysym
// range otherwise; Return, Tab and BackSpace for their control characters); nullopt for other
// control characters and non-characters.
std::optional<uint32_t> keysymForCodePoint(char32_t cp);

// The code points of UTF-16 text; a lone surrogate becomes U+FFFD.
std::u32string codePointsOf(const std::u16string& text);

}  // namespace tavlio
