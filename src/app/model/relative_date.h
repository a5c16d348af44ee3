// "5 minutes ago", "yesterday", "in 2 hours": a date relative to now in words, as the device list
// shows when a phone was last used. Dates are seconds since 2001-01-01 UTC.
#pragma once

#include <string>

#include "protocol/records.h"

namespace tavlio {

std::string relativeDate(Date then, Date now);

}  // namespace tavlio
