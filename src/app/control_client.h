// The client side of the control socket, used by `tavlio status|approve|deny|...`. Blocking,
// with a timeout; for a command-line process, not for the host's queues.
#pragma once

#include <string>

#include "app/control_protocol.h"
#include "base/result.h"

namespace tavlio {

// Sends one request and waits up to `timeoutSeconds` for the reply. When nothing listens on
// `path` the error is "no host is running (no control socket at PATH)".
Result<ControlReply> sendControlRequest(const std::string& path,
                                        const ControlRequest& request,
                                        double timeoutSeconds = 10);

}  // namespace tavlio
