// The keychain the Linux host uses: the Secret Service when one answers, and the private file
// under $XDG_DATA_HOME/tavlio/, looked up together (an item kept in either is found; one that
// cannot be read in either is an error, not an absence); always only the file in `directory`
// when one is given (--config-dir, tests).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/keychain.h"

namespace tavlio {

std::unique_ptr<Keychain> makeLinuxKeychain(std::optional<std::string> directory);

// The desktop keychain itself: the file in `fileDirectory` and `secretStore` (null when none
// answers) looked up together; `problem`, when set, says why a secret store that runs cannot be
// used now. Given its parts for tests.
std::unique_ptr<Keychain> makeDesktopKeychain(std::unique_ptr<Keychain> secretStore,
                                              std::string problem,
                                              std::string fileDirectory);

}  // namespace tavlio
