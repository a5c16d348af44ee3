// The phone's input on a GNOME Wayland session: a remote-desktop session of the compositor
// recording every shown display (for absolute pointer positions), driven by
// RemoteDesktopInputSink. When the displays change (the shaped display comes or goes), the next
// pointer event opens a session for the new layout. Null when the compositor offers no remote
// desktop. Thread-safe.
#pragma once

#include <memory>

#include "platform/input_events.h"

namespace tavlio {

std::shared_ptr<InputEventSink> openMutterInputSink();

}  // namespace tavlio
