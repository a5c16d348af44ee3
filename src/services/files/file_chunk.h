// The fileChunk payload: the transfer's 16 raw UUID bytes, then the chunk's bytes.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "base/uuid.h"

namespace tavlio {

struct FileChunkView {
  Uuid id;
  ByteView data;  // points into the payload
};

Bytes makeFileChunk(const Uuid& id, ByteView data);
// nullopt for a payload of 15 bytes or fewer; exactly 16 bytes is an empty chunk.
std::optional<FileChunkView> parseFileChunk(ByteView payload);

}  // namespace tavlio
