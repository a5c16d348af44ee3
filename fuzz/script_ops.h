// The op bytes of the handshake and dispatch fuzz scripts, shared by the targets and the seed
// maker so seeds stay in step with the targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "protocol/message_type.h"

namespace tavlio::fuzz::script {

// fuzz_handshake: op % 9.
enum HandshakeOp : uint8_t {
  newPhone = 0,    // kind byte: 0 stored phone, 1 stored ID with a new key, 2 new phone
  hello = 1,       // phone byte
  proof = 2,       // phone byte
  message = 3,     // phone byte, type byte, length byte, payload
  oddHello = 4,    // phone byte, version byte (value - 128), length byte, ephemeral key
  answer = 5,      // odd byte approves
  wait = 6,        // byte / 2 seconds
  closePhone = 7,  // phone byte
  rawBytes = 8,    // phone byte, length byte, bytes
};

// fuzz_dispatch: the first byte of a step.
inline constexpr uint8_t kLongMessage = 232;  // type index, u16 length, payload
inline constexpr uint8_t kWait = 240;         // byte / 4 seconds
inline constexpr uint8_t kResume = 248;
inline constexpr uint8_t kWholeFile = 252;  // name (length byte, bytes), body (length byte, bytes)

inline constexpr MessageType kTypes[] = {
    MessageType::clientHello,
    MessageType::hostHello,
    MessageType::clientProof,
    MessageType::handshakeFailed,
    MessageType::sealed,
    MessageType::sessionConfig,
    MessageType::input,
    MessageType::ping,
    MessageType::requestKeyframe,
    MessageType::requestApps,
    MessageType::activateApp,
    MessageType::bringWindowsHere,
    MessageType::performAppAction,
    MessageType::pressControl,
    MessageType::requestScreenshot,
    MessageType::listFolder,
    MessageType::requestFile,
    MessageType::cameraStart,
    MessageType::cameraStop,
    MessageType::cameraKeyframe,
    MessageType::cameraPhoto,
    MessageType::clipboard,
    MessageType::goodbye,
    MessageType::fileOffer,
    MessageType::fileChunk,
    MessageType::fileEnd,
    MessageType::authorized,
    MessageType::streamInfo,
    MessageType::videoFormat,
    MessageType::videoFrame,
    MessageType::audioFormat,
    MessageType::audioChunk,
    MessageType::pong,
    MessageType::appList,
    MessageType::notice,
    MessageType::pointer,
    MessageType::textFocus,
    MessageType::probeResult,
    MessageType::appActions,
    MessageType::macAlert,
    MessageType::windowControls,
    MessageType::macStatus,
    MessageType::folderListing,
    MessageType::cameraStatus,
    MessageType::cameraFormat,
    MessageType::cameraFrame,
    MessageType::cameraMotion,
};
static_assert(std::size(kTypes) == kMessageTypeCount);

inline std::optional<uint8_t> typeIndex(MessageType type) {
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    if (kTypes[i] == type)
      return uint8_t(i);
  }
  return std::nullopt;
}

}  // namespace tavlio::fuzz::script
