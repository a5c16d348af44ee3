// encodeRecord / decodeRecord for every wire record, on top of the conversions in
// json_records.h. Nothing thrown inside (allocation failure included) leaves these functions.
#include "protocol/json_codec.h"

#include "protocol/json_records.h"

namespace tavlio {

// Converts records to payload bytes and back through an intermediate wire::Json value: encoding
// runs toJson and then writeJson, decoding runs parseJson and then readValue. Both templates are
// defined here and not in the header, so other sources can link only against the types
// instantiated at the end. Failure shows in the return value alone.
template <typename T>
Bytes encodeRecord(const T& record) {
  try {
    return wire::writeJson(wire::toJson(record));
  } catch (...) {
    // No JSON text is empty, so an empty result cannot be mistaken for an encoded record.
    return {};
  }
}

template <typename T>
std::optional<T> decodeRecord(ByteView payload) {
  try {
    std::optional<wire::Json> value = wire::parseJson(payload);
    if (!value)
      return std::nullopt;
    // The record is local, so whatever a failed readValue had already written is dropped with it.
    T record{};
    if (!wire::readValue(*value, record))
      return std::nullopt;
    return record;
  } catch (...) {
    return std::nullopt;
  }
}

// A new record type needs a line below as well as its toJson and readValue; without the line its
// callers compile but fail to link.
#define TAVLIO_INSTANTIATE_CODEC(T)         \
  template Bytes encodeRecord<T>(const T&); \
  template std::optional<T> decodeRecord<T>(ByteView);
TAVLIO_INSTANTIATE_CODEC(ClientHandshake)
TAVLIO_INSTANTIATE_CODEC(HostHandshake)
TAVLIO_INSTANTIATE_CODEC(ClientProof)
TAVLIO_INSTANTIATE_CODEC(HandshakeFailure)
TAVLIO_INSTANTIATE_CODEC(Authorized)
TAVLIO_INSTANTIATE_CODEC(SessionConfig)
TAVLIO_INSTANTIATE_CODEC(StreamInfo)
TAVLIO_INSTANTIATE_CODEC(AudioFormat)
TAVLIO_INSTANTIATE_CODEC(PointerState)
TAVLIO_INSTANTIATE_CODEC(TextFocus)
TAVLIO_INSTANTIATE_CODEC(ProbeResult)
TAVLIO_INSTANTIATE_CODEC(WindowControl)
TAVLIO_INSTANTIATE_CODEC(WindowControls)
TAVLIO_INSTANTIATE_CODEC(ControlPress)
TAVLIO_INSTANTIATE_CODEC(AppInfo)
TAVLIO_INSTANTIATE_CODEC(AppList)
TAVLIO_INSTANTIATE_CODEC(AppActivation)
TAVLIO_INSTANTIATE_CODEC(AppAction)
TAVLIO_INSTANTIATE_CODEC(AppActions)
TAVLIO_INSTANTIATE_CODEC(AppActionRequest)
TAVLIO_INSTANTIATE_CODEC(FolderRequest)
TAVLIO_INSTANTIATE_CODEC(FolderEntry)
TAVLIO_INSTANTIATE_CODEC(FolderListing)
TAVLIO_INSTANTIATE_CODEC(FileRequest)
TAVLIO_INSTANTIATE_CODEC(FileOffer)
TAVLIO_INSTANTIATE_CODEC(FileEnd)
TAVLIO_INSTANTIATE_CODEC(ClipboardItem)
TAVLIO_INSTANTIATE_CODEC(Notice)
TAVLIO_INSTANTIATE_CODEC(MacAlert)
TAVLIO_INSTANTIATE_CODEC(MacStatus)
TAVLIO_INSTANTIATE_CODEC(CameraStatus)
TAVLIO_INSTANTIATE_CODEC(InputEvent)
#undef TAVLIO_INSTANTIATE_CODEC

}  // namespace tavlio
