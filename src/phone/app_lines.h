// How tavlio-phone prints the host's app list and saves its icons. Pure apart from saveAppIcon,
// which writes into a folder; any thread.
#pragma once

#include <string>

#include "base/result.h"
#include "protocol/records.h"

namespace tavlio {

// "app PID BUNDLE active|inactive icon=BYTES|none NAME", the bundle identifier and the name
// printed with control characters escaped.
std::string appLine(const AppInfo& app, const std::string& iconPath = {});
// Writes the app's icon into `folder` as "<bundle identifier>.png" (cleaned like a received
// file's name; numbered instead of replacing a file that is there). Returns the path.
Result<std::string> saveAppIcon(const AppInfo& app, const std::string& folder);

}  // namespace tavlio
