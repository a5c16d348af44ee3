// The transports by which tavlio-phone reaches a host: TCP to HOST PORT, or through the
// rendezvous service (--via URL) over the transport --transport names. A new remote transport
// (a WebRTC data channel) is one ByteStream class and one case in makeTransport. Runs on the
// runtime's queue.
#pragma once

#include <memory>
#include <string>

#include "base/asio_queue.h"
#include "base/byte_stream.h"
#include "base/wall_clock.h"
#include "phone/cli_options.h"
#include "phone/phone_identity.h"

namespace tavlio {

// `room`: the host's room at the service (from its pinned key), used with --via only.
std::unique_ptr<ByteStream> makeTransport(const CliOptions& options,
                                          AsioQueue& queue,
                                          const PhoneIdentity& identity,
                                          const std::string& room,
                                          const WallClock& clock);

}  // namespace tavlio
