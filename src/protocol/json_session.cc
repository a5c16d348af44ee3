// JSON form of the session, display, pointer and window-control records.
#include "protocol/json_records.h"

namespace tavlio::wire {

// All seven keys are required, so adding another with field() makes this reader refuse configs
// from peers that don't send it; optionalField() would keep accepting them. Only the JSON type and
// the range of each member's type are checked.
bool readValue(const Json& v, SessionConfig& out) {
  return ObjectReader(v)
      .field("widthPoints", out.widthPoints)
      .field("heightPoints", out.heightPoints)
      .field("density", out.density)
      .field("maxFramesPerSecond", out.maxFramesPerSecond)
      .field("quality", out.quality)
      .field("soundOnPhone", out.soundOnPhone)
      .field("screenMode", out.screenMode)
      .ok();
}
Json toJson(const SessionConfig& r) {
  return ObjectWriter()
      .field("widthPoints", r.widthPoints)
      .field("heightPoints", r.heightPoints)
      .field("density", r.density)
      .field("maxFramesPerSecond", r.maxFramesPerSecond)
      .field("quality", r.quality)
      .field("soundOnPhone", r.soundOnPhone)
      .field("screenMode", r.screenMode)
      .take();
}

// The pixel and point sizes are read as independent values; their ratio isn't checked or derived
// here.
bool readValue(const Json& v, StreamInfo& out) {
  return ObjectReader(v)
      .field("pixelWidth", out.pixelWidth)
      .field("pixelHeight", out.pixelHeight)
      .field("pointWidth", out.pointWidth)
      .field("pointHeight", out.pointHeight)
      .field("framesPerSecond", out.framesPerSecond)
      .field("isShapedDisplay", out.isShapedDisplay)
      .ok();
}
Json toJson(const StreamInfo& r) {
  return ObjectWriter()
      .field("pixelWidth", r.pixelWidth)
      .field("pixelHeight", r.pixelHeight)
      .field("pointWidth", r.pointWidth)
      .field("pointHeight", r.pointHeight)
      .field("framesPerSecond", r.framesPerSecond)
      .field("isShapedDisplay", r.isShapedDisplay)
      .take();
}

bool readValue(const Json& v, AudioFormat& out) {
  return ObjectReader(v).field("sampleRate", out.sampleRate).field("channels", out.channels).ok();
}
Json toJson(const AudioFormat& r) {
  return ObjectWriter().field("sampleRate", r.sampleRate).field("channels", r.channels).take();
}

bool readValue(const Json& v, PointerState& out) {
  return ObjectReader(v).field("x", out.x).field("y", out.y).ok();
}
Json toJson(const PointerState& r) {
  return ObjectWriter().field("x", r.x).field("y", r.y).take();
}

// The rectangle is required even when isEditing is false, so a message without focus still has to
// carry x, y, width and height.
bool readValue(const Json& v, TextFocus& out) {
  return ObjectReader(v)
      .field("isEditing", out.isEditing)
      .field("x", out.x)
      .field("y", out.y)
      .field("width", out.width)
      .field("height", out.height)
      .ok();
}
// Writes the rectangle whatever isEditing says, as the reader needs it. A NaN or infinity in a
// double member would get through toJson, but writeJson then returns empty output for the whole
// tree.
Json toJson(const TextFocus& r) {
  return ObjectWriter()
      .field("isEditing", r.isEditing)
      .field("x", r.x)
      .field("y", r.y)
      .field("width", r.width)
      .field("height", r.height)
      .take();
}

// "id" is also a key of the probe input event, which lets a result be matched to its probe. No
// matching happens here.
bool readValue(const Json& v, ProbeResult& out) {
  return ObjectReader(v).field("id", out.id).field("kind", out.kind).ok();
}
Json toJson(const ProbeResult& r) {
  return ObjectWriter().field("id", r.id).field("kind", r.kind).take();
}

// Also serves as the element reader when controls are read as an array. There one bad control
// fails the entire array, and the vector being filled keeps its old contents.
bool readValue(const Json& v, WindowControl& out) {
  return ObjectReader(v)
      .field("id", out.id)
      .field("kind", out.kind)
      .field("x", out.x)
      .field("y", out.y)
      .field("width", out.width)
      .field("height", out.height)
      .ok();
}
Json toJson(const WindowControl& r) {
  return ObjectWriter()
      .field("id", r.id)
      .field("kind", r.kind)
      .field("x", r.x)
      .field("y", r.y)
      .field("width", r.width)
      .field("height", r.height)
      .take();
}

// On failure generation may already be new while controls is still old, so the pair is only
// consistent after true.
bool readValue(const Json& v, WindowControls& out) {
  return ObjectReader(v).field("generation", out.generation).field("controls", out.controls).ok();
}
Json toJson(const WindowControls& r) {
  return ObjectWriter().field("generation", r.generation).field("controls", r.controls).take();
}

// Carries the "generation" and "id" key names used by WindowControls and WindowControl. Both are
// passed on as read; whether they still refer to a current control isn't decided here.
bool readValue(const Json& v, ControlPress& out) {
  return ObjectReader(v).field("generation", out.generation).field("id", out.id).ok();
}
Json toJson(const ControlPress& r) {
  return ObjectWriter().field("generation", r.generation).field("id", r.id).take();
}

}  // namespace tavlio::wire
