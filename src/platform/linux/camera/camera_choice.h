// The Linux camera's decisions that need no GStreamer: which of the video sources the device
// monitor lists is the default camera, whether a device node may be opened, and what a capture
// error from the pipeline means. Plain functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/camera.h"

namespace tavlio {

enum class CameraBackend { v4l2, pipewire, other };

// One entry of the device monitor's list.
struct CameraListing {
  std::string name;
  std::string deviceClass;  // "Video/Source"
  CameraBackend backend = CameraBackend::other;
  std::string path;           // the V4L2 device node, when known
  bool deliversVideo = true;  // its capabilities include raw or JPEG pictures
  int width = 0;              // its default size, 0 when unknown
  int height = 0;
};

// The index of the default camera: among the video sources that deliver pictures, the first one
// PipeWire serves (when it serves cameras it holds the V4L2 nodes itself), else the first V4L2
// device, else the first other source. nullopt when none qualifies.
std::optional<size_t> chooseDefaultCamera(const std::vector<CameraListing>& listings);

// What opening a device node for reading and writing answered: `error` is 0 on success, else the
// errno. Only a refused permission denies access; a missing or busy node is found out later.
CameraAccess cameraAccessFor(int error);

// The line the person at the computer is shown when the camera's node may not be opened.
std::string cameraDeniedNote(const std::string& path);

enum class CameraFault { runtimeError, disconnected };

// An error the pipeline posted while capturing: a resource that is gone, or whose node no longer
// exists, is a disconnected device; anything else a runtime error.
enum class PipelineErrorKind { resourceNotFound, resourceRead, resourceOther, other };
CameraFault cameraFaultFor(PipelineErrorKind kind, bool nodeStillExists);

}  // namespace tavlio
