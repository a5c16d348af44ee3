// User activity on an X display: the screen saver's and display power-saving's idle time start
// again, and a blanked or powered-down display comes back on.
#pragma once

#include <string>

namespace tavlio {

// displayName empty: $DISPLAY. False when the display cannot be opened.
bool declareXUserActivity(const std::string& displayName);

}  // namespace tavlio
