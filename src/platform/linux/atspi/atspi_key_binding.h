// The keyboard shortcut in an accessible action's key binding, as the toolkits write it: GTK
// gives "mnemonic;full mnemonic;accelerator" with accelerators like "<Primary><Shift>s", Qt
// gives "Ctrl+Shift+S". Pure; any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/accessibility.h"

namespace tavlio {

// The accelerator of a key binding; nullopt when it has none.
std::optional<KeyChord> shortcutFromKeyBinding(const std::string& binding);

}  // namespace tavlio
