// The phone's input on a GNOME Wayland session: a remote-desktop session of the compositor
// recording every shown display (for absolute pointer positions), driven by
// RemoteDesktopInputSink. Null when the compositor offers no remote desktop.
#pragma once

#include <memory>

#include "platform/input_events.h"

namespace tavlio {

std::shared_ptr<InputEventSink> openMutterInputSink();

}  // namespace tavlio
