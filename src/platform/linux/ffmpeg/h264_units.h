// H.264 byte-stream helpers: parameter sets out of codec extradata, and Annex B access units
// rewritten with 4-byte big-endian lengths. Pure functions.
#pragma once

#include <optional>
#include <vector>

#include "base/bytes.h"

namespace tavlio {

struct H264ParameterSets {
  Bytes sps;
  Bytes pps;
};

// The NAL units of a buffer in any of the three layouts encoders use: an avcC record, Annex B
// start codes, or 4-byte length prefixes. Empty when the buffer is none of them.
std::vector<ByteView> h264Units(ByteView data);
// The first SPS (type 7) and PPS (type 8) among the units, as raw NAL units.
std::optional<H264ParameterSets> parameterSetsFrom(ByteView extradata);
// An Annex B access unit rewritten with each NAL unit preceded by its length (4 bytes,
// big-endian).
Bytes annexBToLengthPrefixed(ByteView accessUnit);

}  // namespace tavlio
