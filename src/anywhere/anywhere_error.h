// The failures of the remote transports, with the texts the user is shown for them.
#pragma once

#include <string>

#include "base/byte_stream.h"

namespace tavlio {

enum class AnywhereError { macOffline, unreachable, timedOut, notConfigured };

// The user-facing description of each case, exactly as the phone shows it.
const char* describe(AnywhereError error);
// The error as a transport reports it (its description as the message).
StreamError streamError(AnywhereError error);

}  // namespace tavlio
