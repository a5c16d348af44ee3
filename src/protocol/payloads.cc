/*
 * Packs and unpacks the binary payloads with explicit byte orders: big-endian for the parameter
 * set lengths, little-endian for audio samples. Encoders return a fresh buffer, except the
 * in-place video writer, which must produce the same bytes as its allocating twin. Decoders for
 * video and files check sizes before they read and hand back views, while parameter sets and
 * samples are copied out.
 */
#include "protocol/payloads.h"

#include <cstring>

namespace tavlio {

std::optional<Bytes> encodeVideoFormat(ByteView sps, ByteView pps) {
  // The casts to uint16_t below would wrap without this check: a 65,536-byte set would be
  // announced as length 0.
  if (sps.size() > kMaxParameterSetLength || pps.size() > kMaxParameterSetLength)
    return std::nullopt;
  Bytes out;
  out.reserve(4 + sps.size() + pps.size());
  putU16BE(out, uint16_t(sps.size()));
  append(out, sps);
  putU16BE(out, uint16_t(pps.size()));
  append(out, pps);
  return out;
}

std::optional<ParameterSets> decodeVideoFormat(ByteView payload) {
  if (payload.size() < 2)
    return std::nullopt;
  size_t spsLength = readU16BE(payload.data());
  // The second length can be read only once its two bytes are known to exist. With a 10-byte SPS
  // and a 4-byte PPS, this needs 14 bytes and the equality below needs exactly 18.
  if (payload.size() < 2 + spsLength + 2)
    return std::nullopt;
  size_t ppsLength = readU16BE(payload.data() + 2 + spsLength);
  if (payload.size() != 2 + spsLength + 2 + ppsLength)
    return std::nullopt;
  ByteView sps = payload.subspan(2, spsLength);
  ByteView pps = payload.subspan(4 + spsLength, ppsLength);
  return ParameterSets{Bytes(sps.begin(), sps.end()), Bytes(pps.begin(), pps.end())};
}

Bytes encodeVideoFrame(bool keyframe, ByteView accessUnit) {
  Bytes out;
  out.reserve(videoFramePayloadSize(accessUnit.size()));
  out.push_back(keyframe ? 1 : 0);
  append(out, accessUnit);
  return out;
}

bool writeVideoFrame(std::span<uint8_t> out, bool keyframe, ByteView accessUnit) {
  // Even an empty access unit needs one byte, so a matching size also makes out[0] valid.
  if (out.size() != videoFramePayloadSize(accessUnit.size()))
    return false;
  out[0] = keyframe ? 1 : 0;
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!accessUnit.empty())
    std::memcpy(out.data() + 1, accessUnit.data(), accessUnit.size());
  return true;
}

std::optional<VideoFramePayload> decodeVideoFrame(ByteView payload) {
  if (payload.empty() || payload[0] > 1)
    return std::nullopt;
  return VideoFramePayload{payload[0] == 1, payload.subspan(1)};
}

Bytes encodeAudioChunk(std::span<const int16_t> interleaved) {
  Bytes out;
  out.reserve(interleaved.size() * 2);
  for (int16_t sample : interleaved) {
    // Going through uint16_t keeps the shift free of sign extension: -2 becomes 0xFFFE and is sent
    // as FE FF.
    uint16_t bits = uint16_t(sample);
    out.push_back(uint8_t(bits & 0xFF));
    out.push_back(uint8_t(bits >> 8));
  }
  return out;
}

std::vector<int16_t> decodeAudioChunk(ByteView payload) {
  // The division rounds down, so 5 bytes give 2 samples and the index 2 * i + 1 stays in range.
  std::vector<int16_t> samples(payload.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = int16_t(uint16_t(payload[2 * i]) | uint16_t(uint16_t(payload[2 * i + 1]) << 8));
  return samples;
}

Bytes encodeFileChunk(const Uuid& id, ByteView data) {
  Bytes out;
  out.reserve(16 + data.size());
  append(out, ByteView(id.bytes()));
  append(out, data);
  return out;
}

std::optional<FileChunk> decodeFileChunk(ByteView payload) {
  // first(16) and subspan(16) are undefined on a shorter view, so this must come first.
  if (payload.size() < 16)
    return std::nullopt;
  std::optional<Uuid> id = Uuid::fromBytes(payload.first(16));
  if (!id)
    return std::nullopt;
  return FileChunk{*id, payload.subspan(16)};
}

}  // namespace tavlio
