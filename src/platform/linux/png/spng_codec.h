// 8-bit RGBA PNG encoding and decoding with libspng. Thread-safe (each call has its own context).
#pragma once

#include <optional>

#include "base/bytes.h"
#include "platform/windows.h"

namespace tavlio {

// width x height RGBA pixels (rows without padding) as a PNG; nullopt when the size does not
// match or the encoding fails.
std::optional<Bytes> encodeRgbaPng(int width, int height, ByteView rgba);
// A PNG of any colour type as straight-alpha RGBA; nullopt when it cannot be decoded or is
// larger than `maxSide` pixels on a side.
std::optional<IconPixels> decodePngToRgba(ByteView png, int maxSide = 1024);

}  // namespace tavlio
