/*
 * Converts video payloads to Annex-B and appends them to a file. The recorder is a small state
 * machine: a format must come first, each format makes it wait for a keyframe, and a damaged frame
 * makes it wait again. The first write error is kept, stops further writes and is returned by
 * close(); the next successful open() clears it.
 */
#include "phone/h264_annexb.h"

#include <cerrno>
#include <cstring>

namespace tavlio {
namespace {
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
}

std::optional<Bytes> lengthPrefixedToAnnexB(ByteView accessUnit) {
  Bytes out;
  // A start code is as long as the length prefix it replaces, so the output is never longer than
  // the input.
  out.reserve(accessUnit.size() + 16);
  size_t pos = 0;
  while (pos < accessUnit.size()) {
    if (accessUnit.size() - pos < 4)
      return std::nullopt;
    size_t len = readU32BE(accessUnit.data() + pos);
    pos += 4;
    // Compared by subtraction so that a huge length can't wrap around. For 00 00 00 02 65 88, pos
    // is 4, 2 bytes are left and len is 2, which gives 00 00 00 01 65 88; with a length of 3 the
    // frame is refused.
    if (accessUnit.size() - pos < len)
      return std::nullopt;
    if (len > 0) {
      append(out, ByteView(kStartCode));
      append(out, accessUnit.subspan(pos, len));
    }
    pos += len;
  }
  return out;
}

// The SPS goes first because the PPS refers to it.
Bytes parameterSetsToAnnexB(const ParameterSets& sets) {
  Bytes out;
  append(out, ByteView(kStartCode));
  append(out, sets.sps);
  append(out, ByteView(kStartCode));
  append(out, sets.pps);
  return out;
}

AnnexBRecorder::~AnnexBRecorder() {
  close();
}

Result<void> AnnexBRecorder::open(const std::string& path) {
  close();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_)
    return unexpected("cannot write " + path + ": " + std::strerror(errno));
  path_ = path;
  writeError_.clear();
  haveFormat_ = false;
  waitingForKeyframe_ = true;
  return {};
}

bool AnnexBRecorder::write(const Bytes& bytes) {
  if (!file_ || failed())
    return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    writeError_ = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  bytesWritten_ += bytes.size();
  return true;
}

bool AnnexBRecorder::addFormat(ByteView payload) {
  auto sets = decodeVideoFormat(payload);
  if (!sets || sets->sps.empty() || sets->pps.empty())
    return false;
  haveFormat_ = true;
  // Frames after a new format can't build on pictures from before it, so delta frames are skipped
  // until a keyframe.
  waitingForKeyframe_ = true;
  return write(parameterSetsToAnnexB(*sets));
}

bool AnnexBRecorder::addFrame(ByteView payload) {
  auto frame = decodeVideoFrame(payload);
  if (!frame)
    return false;
  if (!haveFormat_ || (waitingForKeyframe_ && !frame->keyframe)) {
    ++framesSkipped_;
    return false;
  }
  auto annexB = lengthPrefixedToAnnexB(frame->accessUnit);
  if (!annexB) {
    // A damaged frame breaks the references of what follows: resume at the next keyframe.
    waitingForKeyframe_ = true;
    ++framesSkipped_;
    return false;
  }
  if (!write(*annexB))
    return false;
  // Cleared only after the write succeeded, so a keyframe that didn't reach the file doesn't let
  // delta frames in.
  waitingForKeyframe_ = false;
  ++framesWritten_;
  return true;
}

Result<void> AnnexBRecorder::close() {
  if (!file_)
    return {};
  // fclose() flushes what is still buffered, so a full disk may show up only here; an earlier
  // write error takes precedence in the message.
  bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ok && writeError_.empty())
    writeError_ = "cannot write " + path_ + ": " + std::strerror(errno);
  if (failed())
    return unexpected(writeError_);
  return {};
}

}  // namespace tavlio
