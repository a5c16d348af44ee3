// Every record decoder and binary payload decoder: the first byte picks the decoder, the rest is
// the payload. Whatever decodes must encode again and decode to an equal value.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "protocol/json_codec.h"
#include "protocol/payloads.h"

namespace tavlio::fuzz {
namespace {

// The size test comes first because this form of std::equal reads as many bytes from b as a holds.
bool sameBytes(ByteView a, ByteView b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The payload itself is not compared with the new encoding, since JSON can write the same record
// in several ways. Only the decoded values, and then the two encodings, must agree.
template <typename T>
void checkRecord(ByteView payload) {
  std::optional<T> record = decodeRecord<T>(payload);
  if (!record)
    return;
  // Decoded records hold only finite numbers and valid UTF-8, so they always encode.
  Bytes again = encodeRecord(*record);
  if (again.empty())
    __builtin_trap();
  std::optional<T> back = decodeRecord<T>(again);
  if (!back || !(*back == *record))
    __builtin_trap();
  // Equal records must encode to identical bytes, so the output may not vary from one call to the
  // next.
  if (!sameBytes(encodeRecord(*back), again))
    __builtin_trap();
}

// Stricter than checkRecord: whatever decodes must encode back to exactly the payload, so the
// decoder may not ignore or normalise any byte.
void checkVideoFormat(ByteView payload) {
  std::optional<ParameterSets> sets = decodeVideoFormat(payload);
  if (!sets)
    return;
  std::optional<Bytes> again = encodeVideoFormat(sets->sps, sets->pps);
  if (!again || !sameBytes(*again, payload))
    __builtin_trap();
}

void checkVideoFrame(ByteView payload) {
  std::optional<VideoFramePayload> frame = decodeVideoFrame(payload);
  if (!frame)
    return;
  if (!sameBytes(encodeVideoFrame(frame->keyframe, frame->accessUnit), payload))
    __builtin_trap();
}

void checkAudioChunk(ByteView payload) {
  std::vector<int16_t> samples = decodeAudioChunk(payload);
  // Samples take two bytes, so clearing the low bit of the size drops an odd last byte: 5 bytes
  // are compared as 4, and a single byte as none.
  if (!sameBytes(encodeAudioChunk(samples), payload.first(payload.size() & ~size_t(1))))
    __builtin_trap();
}

void checkFileChunk(ByteView payload) {
  std::optional<FileChunk> chunk = decodeFileChunk(payload);
  // The size alone decides: 16 bytes must decode, 15 must not.
  if (chunk.has_value() != (payload.size() >= 16))
    __builtin_trap();
  if (chunk && !sameBytes(encodeFileChunk(chunk->id, chunk->data), payload))
    __builtin_trap();
}

using Check = void (*)(ByteView);

// In the order of kRecordDecoders.
constexpr Check kChecks[] = {
    checkRecord<ClientHandshake>,
    checkRecord<HostHandshake>,
    checkRecord<ClientProof>,
    checkRecord<HandshakeFailure>,
    checkRecord<Authorized>,
    checkRecord<SessionConfig>,
    checkRecord<StreamInfo>,
    checkRecord<AudioFormat>,
    checkRecord<PointerState>,
    checkRecord<TextFocus>,
    checkRecord<ProbeResult>,
    checkRecord<WindowControl>,
    checkRecord<WindowControls>,
    checkRecord<ControlPress>,
    checkRecord<AppInfo>,
    checkRecord<AppList>,
    checkRecord<AppActivation>,
    checkRecord<AppAction>,
    checkRecord<AppActions>,
    checkRecord<AppActionRequest>,
    checkRecord<FolderRequest>,
    checkRecord<FolderEntry>,
    checkRecord<FolderListing>,
    checkRecord<FileRequest>,
    checkRecord<FileOffer>,
    checkRecord<FileEnd>,
    checkRecord<ClipboardItem>,
    checkRecord<Notice>,
    checkRecord<MacAlert>,
    checkRecord<MacStatus>,
    checkRecord<CameraStatus>,
    checkRecord<InputEvent>,
    checkVideoFormat,
    checkVideoFrame,
    checkAudioChunk,
    checkFileChunk,
};
// This compares only the counts. Two swapped entries would still compile, and recordDecoderIndex
// would then give the index of the wrong check.
static_assert(std::size(kChecks) == kRecordDecoderCount);

}  // namespace
}  // namespace tavlio::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavlio::fuzz;
  // Without a first byte there is no decoder to pick, and size - 1 would wrap around.
  if (size == 0)
    return 0;
  // With 36 decoders, a first byte of 40 picks index 4, Authorized. A one-byte input gives an
  // empty payload.
  kChecks[data[0] % kRecordDecoderCount](tavlio::ByteView(data + 1, size - 1));
  return 0;
}
