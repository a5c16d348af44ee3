/*
 * Formats an app as one line of text and stores its icon as a file. Saving goes through a
 * temporary file in the same folder, so the final name appears only with the complete bytes.
 */
#include "phone/app_lines.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "phone/folder_listing_text.h"
#include "phone/phone_files.h"
#include "platform/linux/posix/posix_io.h"

namespace tavlio {

std::string appLine(const AppInfo& app, const std::string& iconPath) {
  std::string icon = "none";
  // A 2048-byte icon shows as icon=2048 when no path is given; otherwise the path takes its place.
  if (app.icon)
    icon = iconPath.empty() ? std::to_string(app.icon->size()) : printable(iconPath);
  return "app " + std::to_string(app.pid) + " " + printable(app.bundleID) + " " +
         (app.isActive ? "active" : "inactive") + " icon=" + icon + " " + printable(app.name);
}

Result<std::string> saveAppIcon(const AppInfo& app, const std::string& folder) {
  if (!app.icon)
    return unexpected(std::string("no icon"));
  // With the process id it keeps temporary names apart between threads and between running
  // processes.
  static std::atomic<int> counter{0};
  // Written beside its place first, then moved there without replacing anything.
  const std::string temp = joinFolder(folder, ".tavlio-icon-" + std::to_string(getpid()) + "-" +
                                                  std::to_string(counter++) + ".tmp");
  const std::string_view bytes(reinterpret_cast<const char*>(app.icon->data()), app.icon->size());
  if (int e = posix::createFileExclusively(temp, bytes))
    return unexpected(temp + ": " + std::strerror(e));
  auto placed = placeWithoutReplacing(temp, folder, cleanReceivedName(app.bundleID + ".png"));
  if (!placed)
    unlink(temp.c_str());
  return placed;
}

}  // namespace tavlio
