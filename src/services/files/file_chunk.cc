#include "services/files/file_chunk.h"

namespace tavlio {

Bytes makeFileChunk(const Uuid& id, ByteView data) {
  Bytes out;
  out.reserve(16 + data.size());
  append(out, ByteView(id.bytes()));
  append(out, data);
  return out;
}

std::optional<FileChunkView> parseFileChunk(ByteView payload) {
  if (payload.size() < 16)
    return std::nullopt;
  auto id = Uuid::fromBytes(payload.first(16));
  if (!id)
    return std::nullopt;
  return FileChunkView{*id, payload.subspan(16)};
}

}  // namespace tavlio
