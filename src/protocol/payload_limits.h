// The largest payload of each JSON message from the phone that is worth parsing. A sealed frame
// may be far larger than any record it should carry, and a parsed tree is many times the size of
// its text, so the session refuses oversized JSON payloads before decoding them.
#pragma once

#include <cstddef>
#include <optional>

#include "protocol/message_type.h"

namespace tavlio {

// Every record but the clipboard's is a few hundred bytes; this leaves ample room.
inline constexpr size_t kMaxJsonMessageBytes = size_t(1) << 20;
// The clipboard takes texts shorter than 2,000,000 UTF-8 bytes. Escaped as JSON, each byte takes
// at most six ("\u0001"), plus the record's keys around the text.
inline constexpr size_t kClipboardTextLimit = 2000000;
inline constexpr size_t kMaxClipboardMessageBytes = 6 * kClipboardTextLimit + 256;

// The limit for a phone-to-host type whose payload is a JSON record; nullopt for the other types
// (no payload, an ignored one, raw bytes, or handshake records with their own frame limit).
std::optional<size_t> jsonPayloadLimit(MessageType type);

}  // namespace tavlio
