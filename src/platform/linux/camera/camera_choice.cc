/*
 * Picks the default camera from a device list and maps errno values and pipeline errors to the
 * camera API's enums, keeping no state between calls.
 */
#include "platform/linux/camera/camera_choice.h"

#include <cerrno>

namespace tavlio {

std::optional<size_t> chooseDefaultCamera(const std::vector<CameraListing>& listings) {
  // One slot per CameraBackend value, indexed by the enum, so a new backend needs a larger array.
  // With V4L2, PipeWire, V4L2 listed, the slots hold 0 and 1, and 1 is returned.
  std::optional<size_t> byBackend[3];
  for (size_t i = 0; i < listings.size(); ++i) {
    const CameraListing& l = listings[i];
    if (l.deviceClass != "Video/Source" || !l.deliversVideo)
      continue;
    auto& slot = byBackend[int(l.backend)];
    if (!slot)
      slot = i;
  }
  for (CameraBackend b : {CameraBackend::pipewire, CameraBackend::v4l2, CameraBackend::other})
    if (byBackend[int(b)])
      return byBackend[int(b)];
  return std::nullopt;
}

CameraAccess cameraAccessFor(int error) {
  return error == EACCES || error == EPERM ? CameraAccess::denied : CameraAccess::authorized;
}

std::string cameraDeniedNote(const std::string& path) {
  return "The camera (" + path +
         ") can't be opened: this user is not in the video group. Add it with "
         "\"sudo usermod -aG video $USER\" and log in again.";
}

CameraFault cameraFaultFor(PipelineErrorKind kind, bool nodeStillExists) {
  if (kind == PipelineErrorKind::resourceNotFound)
    return CameraFault::disconnected;
  // Read and other resource errors count as unplugging only when the node is gone.
  if ((kind == PipelineErrorKind::resourceRead || kind == PipelineErrorKind::resourceOther) &&
      !nodeStillExists)
    return CameraFault::disconnected;
  return CameraFault::runtimeError;
}

}  // namespace tavlio
