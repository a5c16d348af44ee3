// The server owns each transport it accepts alone (a unique ByteStream), while the coordinator
// still needs to reach its remote streams (to close every relay when switched off). A handle
// gives the server a ByteStream that forwards to a shared stream; dropping the handle closes
// that stream.
#pragma once

#include <memory>

#include "base/byte_stream.h"

namespace tavlio {

std::unique_ptr<ByteStream> makeStreamHandle(std::shared_ptr<ByteStream> stream);

}  // namespace tavlio
