/*
 * Maps a message type to its payload cap: 12,000,256 bytes for the clipboard, 1,048,576 for the
 * other listed JSON records, nullopt for the rest.
 */
#include "protocol/payload_limits.h"

namespace tavlio {

std::optional<size_t> jsonPayloadLimit(MessageType type) {
  switch (type) {
    case MessageType::clipboard:
      return kMaxClipboardMessageBytes;
    case MessageType::sessionConfig:
    case MessageType::input:
    case MessageType::activateApp:
    case MessageType::performAppAction:
    case MessageType::pressControl:
    case MessageType::listFolder:
    case MessageType::requestFile:
    case MessageType::fileOffer:
    case MessageType::fileEnd:
      return kMaxJsonMessageBytes;
    // nullopt means that no JSON cap applies, not a cap of zero.
    default:
      return std::nullopt;
  }
}

}  // namespace tavlio
