// The one-byte message types of wire protocol version 2.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavlio {

enum class MessageType : uint8_t {
  clientHello = 1,
  hostHello = 2,
  clientProof = 3,
  handshakeFailed = 4,
  sealed = 127,
  sessionConfig = 16,
  input = 17,
  ping = 18,
  requestKeyframe = 19,
  requestApps = 48,
  activateApp = 49,
  bringWindowsHere = 50,
  performAppAction = 51,
  pressControl = 52,
  requestScreenshot = 53,
  listFolder = 54,
  requestFile = 55,
  cameraStart = 56,
  cameraStop = 57,
  cameraKeyframe = 58,
  cameraPhoto = 59,
  clipboard = 20,
  goodbye = 21,
  fileOffer = 32,
  fileChunk = 33,
  fileEnd = 34,
  authorized = 64,
  streamInfo = 65,
  videoFormat = 66,
  videoFrame = 67,
  audioFormat = 68,
  audioChunk = 69,
  pong = 70,
  appList = 71,
  notice = 72,
  pointer = 73,
  textFocus = 74,
  probeResult = 75,
  appActions = 76,
  macAlert = 77,
  windowControls = 78,
  macStatus = 79,
  folderListing = 80,
  cameraStatus = 81,
  cameraFormat = 82,
  cameraFrame = 83,
  cameraMotion = 84,
};

inline constexpr int kMessageTypeCount = 47;

// The type for a wire byte, or nullopt for a byte outside the catalogue.
std::optional<MessageType> messageTypeFromByte(uint8_t byte);
// The case name ("clientHello"), for diagnostics.
std::string_view messageTypeName(MessageType type);

}  // namespace tavlio
