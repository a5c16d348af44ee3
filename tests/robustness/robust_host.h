// The shared driver of the real host (tests/support/host_process.h) under the names the
// robustness tests use.
#pragma once

#include "host_process.h"

namespace tavlio::robust {

using test_support::HostProcess;
using test_support::ScratchDir;

}  // namespace tavlio::robust
