// Reading $XDG_CONFIG_HOME/user-dirs.dirs: lines such as XDG_DOWNLOAD_DIR="$HOME/Downloads".
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tavlio {

// Key ("XDG_DOWNLOAD_DIR") → absolute path. Values must be "$HOME/..." or absolute; anything
// else is skipped. Comments and malformed lines are ignored.
std::map<std::string, std::string> parseUserDirs(std::string_view text, const std::string& home);

}  // namespace tavlio
