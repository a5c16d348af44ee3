// The SessionOutput handed to components: holds the server core weakly; sends hop to the
// server's queue and go out only while a session is live. Thread-safe.
#pragma once

#include <memory>

#include "session/session_output.h"

namespace tavlio {

struct ServerCore;

std::shared_ptr<SessionOutput> makeSessionOutput(const std::shared_ptr<ServerCore>& core);

}  // namespace tavlio
