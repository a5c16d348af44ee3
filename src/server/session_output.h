// The SessionOutput handed to components: holds the live session weakly; sends hop to the
// server's queue and go out only while a session is live. Thread-safe.
#pragma once

#include <memory>

#include "base/serial_queue.h"
#include "session/session_output.h"

namespace tavlio {

class LiveSession;

std::shared_ptr<SessionOutput> makeSessionOutput(const std::shared_ptr<LiveSession>& session,
                                                 std::shared_ptr<SerialQueue> queue);

}  // namespace tavlio
