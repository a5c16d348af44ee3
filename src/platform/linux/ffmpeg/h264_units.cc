/*
 * Splits H.264 data into NAL units and repackages them. h264Units tries the avcC parser, then the
 * length-prefixed one, then the start-code scan, and the first to accept the buffer decides the
 * result, from which parameterSetsFrom copies the SPS and PPS. annexBToLengthPrefixed goes
 * straight to the start-code scan, so its input is never tried as another layout. Units are
 * subspans of the input, which must outlive them.
 */
#include "h264_units.h"

namespace tavlio {

namespace {

bool startCodeAt(ByteView d, size_t i, size_t* length) {
  if (i + 3 <= d.size() && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
    *length = 3;
    return true;
  }
  if (i + 4 <= d.size() && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1) {
    *length = 4;
    return true;
  }
  return false;
}

std::vector<ByteView> annexBUnits(ByteView d) {
  std::vector<ByteView> units;
  size_t sc = 0;
  size_t i = 0;
  while (i < d.size() && !startCodeAt(d, i, &sc))
    ++i;
  while (i < d.size()) {
    const size_t begin = i + sc;
    size_t j = begin;
    size_t next = 0;
    while (j < d.size() && !startCodeAt(d, j, &next))
      ++j;
    // In 65 00 00 00 00 01 the 4-byte code matches at offset 2, and the zero at offset 1 is
    // trimmed. After the last unit no start code follows, so its zeros stay.
    size_t end = j;
    // Trailing zero bytes belong to the next start code.
    while (end > begin && d[end - 1] == 0 && j < d.size())
      --end;
    if (end > begin)
      units.push_back(d.subspan(begin, end - begin));
    i = j;
    sc = next;
  }
  return units;
}

std::optional<std::vector<ByteView>> lengthPrefixedUnits(ByteView d) {
  std::vector<ByteView> units;
  size_t i = 0;
  while (i < d.size()) {
    if (i + 4 > d.size())
      return std::nullopt;
    const uint32_t n = readU32BE(d.data() + i);
    i += 4;
    // The check above keeps i within the buffer, so the subtraction cannot wrap.
    if (n == 0 || n > d.size() - i)
      return std::nullopt;
    units.push_back(d.subspan(i, n));
    i += n;
  }
  return units;
}

std::optional<std::vector<ByteView>> avccUnits(ByteView d) {
  // version, profile, compatibility, level, length size, then the SPS and PPS lists.
  if (d.size() < 7 || d[0] != 1)
    return std::nullopt;
  std::vector<ByteView> units;
  size_t i = 5;
  for (int list = 0; list < 2; ++list) {
    if (i >= d.size())
      return std::nullopt;
    // The SPS count is only the low five bits, so 0xe1 means one; the PPS count takes its whole
    // byte.
    const int count = list == 0 ? (d[i] & 0x1f) : d[i];
    ++i;
    for (int k = 0; k < count; ++k) {
      if (i + 2 > d.size())
        return std::nullopt;
      const size_t n = readU16BE(d.data() + i);
      i += 2;
      if (n == 0 || n > d.size() - i)
        return std::nullopt;
      units.push_back(d.subspan(i, n));
      i += n;
    }
  }
  return units;
}

}  // namespace

std::vector<ByteView> h264Units(ByteView data) {
  // A length of 256 to 511 begins like a 3-byte start code, so the strict length-prefixed parse
  // (every length must land exactly on the next one) goes before the start-code scan.
  if (auto units = avccUnits(data))
    return *units;
  if (auto units = lengthPrefixedUnits(data))
    return *units;
  size_t sc = 0;
  if (startCodeAt(data, 0, &sc))
    return annexBUnits(data);
  return {};
}

std::optional<H264ParameterSets> parameterSetsFrom(ByteView extradata) {
  std::optional<Bytes> sps, pps;
  for (ByteView unit : h264Units(extradata)) {
    // The parsers skip or refuse empty units, so unit[0] exists; 0x67 & 0x1f gives 7.
    const int type = unit[0] & 0x1f;
    if (type == 7 && !sps)
      sps = Bytes(unit.begin(), unit.end());
    else if (type == 8 && !pps)
      pps = Bytes(unit.begin(), unit.end());
  }
  if (!sps || !pps)
    return std::nullopt;
  return H264ParameterSets{std::move(*sps), std::move(*pps)};
}

Bytes annexBToLengthPrefixed(ByteView accessUnit) {
  Bytes out;
  // A 3-byte start code grows by one byte when it becomes a length; the slack covers sixteen of
  // them.
  out.reserve(accessUnit.size() + 16);
  for (ByteView unit : annexBUnits(accessUnit)) {
    putU32BE(out, uint32_t(unit.size()));
    append(out, unit);
  }
  return out;
}

}  // namespace tavlio
