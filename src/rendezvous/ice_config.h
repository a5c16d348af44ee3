// The body of the ICE configuration endpoint: {"iceServers": [...]}, the STUN servers first,
// then the TURN servers with a credential for `id` that expires after the configured time.
#pragma once

#include <cstdint>
#include <string>

#include "rendezvous/service_context.h"

namespace tavlio::rendezvous {

std::string iceConfigBody(const IceSettings& settings, const std::string& id, int64_t now);

}  // namespace tavlio::rendezvous
