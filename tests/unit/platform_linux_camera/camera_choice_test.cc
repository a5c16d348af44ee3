/*
 * Checks the camera decisions that need no device: which listed source becomes the default, what
 * an errno says about access, and whether a pipeline error means the camera is gone. Each test is
 * a table of plain inputs and expected answers run through one function, so a new rule is a new
 * row.
 */
#include "platform/linux/camera/camera_choice.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tavlio {
namespace {

// A listing that qualifies as a camera; tests change one field to make one that does not.
CameraListing v4l2(const char* name, const char* path) {
  return {name, "Video/Source", CameraBackend::v4l2, path, true, 1280, 720};
}
// Same as above but without a device path, as PipeWire cameras are listed here.
CameraListing pipewire(const char* name) {
  return {name, "Video/Source", CameraBackend::pipewire, "", true, 1280, 720};
}

// The expected value is an index into the listings, nullopt for no camera. The kind of source
// outranks the order: a PipeWire camera at index 1 is chosen over a V4L2 one at index 0.
TEST(DefaultCamera, IsTheFirstPipeWireCameraElseTheFirstV4l2DeviceThatDeliversPictures) {
  CameraListing metadata = v4l2("UVC metadata", "/dev/video1");
  metadata.deliversVideo = false;
  CameraListing screen = pipewire("Screen cast");
  // Only the class differs from a camera's. It begins with "Video/Source", so a prefix comparison
  // would wrongly accept it.
  screen.deviceClass = "Video/Source/Screen";
  CameraListing other{"Some source", "Video/Source", CameraBackend::other, "", true, 0, 0};
  struct Case {
    const char* name;
    std::vector<CameraListing> listings;
    std::optional<size_t> expected;
  } cases[] = {
      {"no camera at all (as on this machine)", {}, std::nullopt},
      {"only sources that are no camera", {metadata, screen}, std::nullopt},
      {"one V4L2 camera", {v4l2("Integrated", "/dev/video0")}, 0},
      {"the metadata node is passed over", {metadata, v4l2("Integrated", "/dev/video0")}, 1},
      {"two V4L2 cameras: the first", {v4l2("A", "/dev/video0"), v4l2("B", "/dev/video2")}, 0},
      {"PipeWire serves the camera too: its node",
       {v4l2("Integrated", "/dev/video0"), pipewire("Integrated")},
       1},
      {"another kind of source only when nothing else is there", {other}, 0},
      {"V4L2 before another kind", {other, v4l2("Integrated", "/dev/video0")}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chooseDefaultCamera(c.listings), c.expected) << c.name;
}

// Only EACCES and EPERM deny access. A busy or missing device is not a matter of permission and
// stays authorized, as does 0, no error.
TEST(CameraAccess, OnlyARefusedPermissionDeniesIt) {
  struct Case {
    int error;
    CameraAccess expected;
  } cases[] = {
      {0, CameraAccess::authorized},      {EACCES, CameraAccess::denied},
      {EPERM, CameraAccess::denied},      {EBUSY, CameraAccess::authorized},
      {ENOENT, CameraAccess::authorized}, {ENODEV, CameraAccess::authorized},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cameraAccessFor(c.error), c.expected) << "errno " << c.error;
  const std::string note = cameraDeniedNote("/dev/video0");
  EXPECT_NE(note.find("/dev/video0"), std::string::npos) << note;
  EXPECT_NE(note.find("not in the video group"), std::string::npos) << note;
}

// A read error or other resource error counts as a disconnection only when the device node is gone
// too. resourceNotFound does so even with the node there, while an error of kind other stays a
// runtime error even with the node gone.
TEST(CameraFault, AResourceThatIsGoneIsADisconnectedCamera) {
  struct Case {
    PipelineErrorKind kind;
    bool nodeExists;
    CameraFault expected;
  } cases[] = {
      {PipelineErrorKind::resourceNotFound, true, CameraFault::disconnected},
      {PipelineErrorKind::resourceRead, false, CameraFault::disconnected},
      {PipelineErrorKind::resourceOther, false, CameraFault::disconnected},
      {PipelineErrorKind::resourceRead, true, CameraFault::runtimeError},
      {PipelineErrorKind::resourceOther, true, CameraFault::runtimeError},
      {PipelineErrorKind::other, false, CameraFault::runtimeError},  // a stream or core error
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cameraFaultFor(c.kind, c.nodeExists), c.expected)
        << int(c.kind) << (c.nodeExists ? " node there" : " node gone");
  }
}

}  // namespace
}  // namespace tavlio
