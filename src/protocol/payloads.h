// The binary payloads: videoFormat / cameraFormat (two parameter sets), videoFrame / cameraFrame
// (keyframe flag and access unit), audioChunk (PCM samples) and fileChunk (transfer id and bytes).
// Pure functions, usable from any thread. Decoded views point into the given payload and live no
// longer than it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/uuid.h"

namespace tavlio {

// The largest parameter set the u16 length of a format payload can carry.
inline constexpr size_t kMaxParameterSetLength = 65535;

struct ParameterSets {
  Bytes sps;  // raw NAL units, no start code or length prefix
  Bytes pps;
  bool operator==(const ParameterSets&) const = default;
};

struct VideoFramePayload {
  bool keyframe = false;
  ByteView accessUnit;  // length-prefixed NAL units, as the encoder produced them
};

struct FileChunk {
  Uuid id;
  ByteView data;
};

// u16 BE length, SPS, u16 BE length, PPS. nullopt when a set is longer than 65,535 bytes.
std::optional<Bytes> encodeVideoFormat(ByteView sps, ByteView pps);
// Strict: both lengths present and the two sets filling the payload exactly.
std::optional<ParameterSets> decodeVideoFormat(ByteView payload);

// One flag byte (1 keyframe, 0 not), then the access unit.
Bytes encodeVideoFrame(bool keyframe, ByteView accessUnit);
// The same payload written into `out`, which must be exactly videoFramePayloadSize bytes long
// (false, nothing written, otherwise). With FramedConnection::makeFrame the access unit is copied
// once, straight into the buffer that is sealed and sent:
//   auto frame = connection.makeFrame(MessageType::videoFrame, videoFramePayloadSize(au.size()));
//   if (frame && writeVideoFrame(frame->payload(), keyframe, au))
//   connection.send(*std::move(frame));
constexpr size_t videoFramePayloadSize(size_t accessUnitSize) {
  return 1 + accessUnitSize;
}
bool writeVideoFrame(std::span<uint8_t> out, bool keyframe, ByteView accessUnit);
// nullopt for an empty payload or a flag byte other than 0 and 1.
std::optional<VideoFramePayload> decodeVideoFrame(ByteView payload);

// Interleaved signed 16-bit little-endian samples.
Bytes encodeAudioChunk(std::span<const int16_t> interleaved);
// An odd trailing byte is ignored.
std::vector<int16_t> decodeAudioChunk(ByteView payload);

// The 16 bytes of the transfer id (RFC 4122 order), then the data.
Bytes encodeFileChunk(const Uuid& id, ByteView data);
// nullopt for 15 bytes or fewer; exactly 16 bytes is an empty chunk.
std::optional<FileChunk> decodeFileChunk(ByteView payload);

}  // namespace tavlio
