// Writes small real inputs for each fuzz target into <dir>/<target>/: records as the host and
// the phone write them, single and back-to-back frames, and frames sealed with the fixed keys.
//   fuzz_make_seeds fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "protocol/frame_cipher.h"
#include "protocol/framed_connection.h"
#include "protocol/json_codec.h"
#include "protocol/message_type.h"
#include "protocol/payloads.h"

namespace tavlio::fuzz {
namespace {

namespace fs = std::filesystem;

// Opening truncates, so a rerun replaces the old seed. A path that can't be opened leaves the
// stream in a failed state, the write then does nothing, and the result is false.
bool writeFile(const fs::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

// Collects the seeds of one target: the directory is made on construction, each add writes one
// file into it, and ok() tells afterwards whether any add failed.
class Seeds {
 public:
  // Reads dir_, not the parameter, which has been moved from by then. A directory that can't be
  // made throws, and main catches it.
  Seeds(fs::path dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }
  // writeFile stands left of && so that it still runs after an earlier failure; with the operands
  // swapped, the first failed seed would stop the rest from being written. Once false, ok_ stays
  // false.
  void add(const std::string& name, ByteView bytes) { ok_ = writeFile(dir_ / name, bytes) && ok_; }
  bool ok() const { return ok_; }

 private:
  fs::path dir_;
  bool ok_ = true;
};

// Builds a record seed: one byte with the decoder's index, then the encoded payload. The name has
// to be one that recordDecoderIndex knows, because its result is dereferenced unchecked.
Bytes withIndex(const char* decoder, ByteView payload) {
  Bytes out{*recordDecoderIndex(decoder)};
  append(out, payload);
  return out;
}

// Makes a repeatable 32-byte key, so reruns give identical seeds. Byte i is seed ^ (i * 13) cut to
// eight bits: key(1) starts 1, 12, 27, and at i = 20 the value 261 becomes 5. Two different seeds
// differ in every byte.
Bytes key(uint8_t seed) {
  Bytes b(32);
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = uint8_t(seed ^ (i * 13));
  return b;
}

bool recordSeeds(const fs::path& root) {
  Seeds s(root / "fuzz_records");
  // Shared by the file_offer and file_chunk seeds, so both carry the same identifier.
  Uuid id = *Uuid::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  s.add("client_hello", withIndex("ClientHandshake", encodeRecord(ClientHandshake{
                                                         2, "phone-1", "Ana", key(1), key(2)})));
  s.add("host_hello",
        withIndex("HostHandshake", encodeRecord(HostHandshake{2, "HOST-1", "Mac", key(3), key(4),
                                                              Bytes(64, 7), true})));
  s.add("handshake_failed",
        withIndex("HandshakeFailure",
                  encodeRecord(HandshakeFailure{HandshakeFailureReason::busyPairing})));
  s.add("authorized",
        withIndex("Authorized", encodeRecord(Authorized{"HOST-1", "Mac", true, "100.64.0.1"})));
  s.add("session_config", withIndex("SessionConfig", encodeRecord(SessionConfig{
                                                         393, 852, 3, 60, PictureQuality::sharper,
                                                         true, ScreenMode::onlyThisScreen})));
  s.add("window_controls",
        withIndex("WindowControls",
                  encodeRecord(WindowControls{2, {{1, "close", 0.1, 0.2, 0.01, 0.02}}})));
  s.add("app_list", withIndex("AppList", encodeRecord(AppList{{412, "Files", "org.example.files",
                                                               Bytes{1, 2, 3}, true}})));
  s.add("app_actions",
        withIndex("AppActions", encodeRecord(AppActions{"Mail", 3, {{0, "New", "File", "⌘N"}}})));
  // The two entries cover a file and a folder, and the last field both set (0.0) and absent.
  s.add("folder_listing",
        withIndex("FolderListing",
                  encodeRecord(FolderListing{"/home/ana",
                                             "ana",
                                             "/home",
                                             {{"a.txt", "/home/ana/a.txt", false, 12, 0.0},
                                              {"docs", "/home/ana/docs", true, 0, std::nullopt}},
                                             std::nullopt})));
  s.add("file_offer", withIndex("FileOffer", encodeRecord(FileOffer{id, "photo.jpg", 1234})));
  s.add("mac_status",
        withIndex("MacStatus", encodeRecord(MacStatus{80, true, false, false, false, 300, 240,
                                                      std::nullopt, "10.0.0.2"})));
  s.add("camera_status",
        withIndex("CameraStatus", encodeRecord(CameraStatus{CameraState::failed, "x"})));
  // The InputEvent payloads are written as JSON text by hand instead of through encodeRecord,
  // which lets them use spellings chosen here.
  s.add("input_key",
        withIndex("InputEvent", toBytes(R"({"key":{"keyCode":0,"down":true,"flags":0}})")));
  s.add("input_text", withIndex("InputEvent", toBytes(R"({"text":{"_0":"h\u00e9llo\/"}})")));
  s.add("input_gesture",
        withIndex("InputEvent", toBytes(R"({"gesture":{"_0":"missionControl"}})")));
  // Three number spellings in one object: a fraction, a negative integer and an exponent (1e0 is
  // 1).
  s.add("input_window_move",
        withIndex("InputEvent", toBytes(R"({"windowMove":{"dx":1.5,"dy":-2,"scale":1e0}})")));
  s.add("video_format",
        withIndex("videoFormat", *encodeVideoFormat(Bytes(25, 0x67), Bytes(4, 0x68))));
  s.add("video_frame",
        withIndex("videoFrame", encodeVideoFrame(true, Bytes{0, 0, 0, 2, 0x65, 0x88})));
  // Zero, minus one and both ends of the 16-bit range.
  int16_t samples[] = {0, -1, 32767, -32768};
  s.add("audio_chunk", withIndex("audioChunk", encodeAudioChunk(samples)));
  s.add("file_chunk", withIndex("fileChunk", encodeFileChunk(id, toBytes("chunk"))));
  return s.ok();
}

// Each seed is a few option bytes followed by a byte stream. Several seeds share the same stream
// and differ only in their options.
bool frameCutterSeeds(const fs::path& root) {
  Seeds s(root / "fuzz_frame_cutter");
  // Takes the options by value, so the stream is appended to a private copy that becomes the
  // result.
  auto withOptions = [](Bytes options, ByteView stream) {
    append(options, stream);
    return options;
  };
  Bytes ping = frame(uint8_t(MessageType::ping), {});
  Bytes hello = frame(uint8_t(MessageType::clientHello),
                      encodeRecord(ClientHandshake{2, "phone-1", "Ana", key(1), key(2)}));
  Bytes twoFrames = hello;
  append(twoFrames, ping);
  s.add("ping", withOptions({0}, ping));
  s.add("hello_then_ping", withOptions({0}, twoFrames));
  s.add("hello_then_ping_in_bytes", withOptions({1, 1}, twoFrames));
  s.add("hello_then_ping_in_chunks", withOptions({3, 7, 3, 50}, twoFrames));
  Bytes unknownThenPing = frame(5, toBytes("x"));
  append(unknownThenPing, ping);
  s.add("unknown_type_then_ping", withOptions({0}, unknownThenPing));
  Bytes goodbyeThenPing = frame(uint8_t(MessageType::goodbye), {});
  append(goodbyeThenPing, ping);
  s.add("goodbye_closes", withOptions({8}, goodbyeThenPing));
  // A bare header, type byte and big-endian length with no payload, announcing one byte more than
  // kMaxFrameLength. The next seed announces exactly the limit, so the pair brackets the boundary.
  Bytes oversized{uint8_t(MessageType::input)};
  putU32BE(oversized, kMaxFrameLength + 1);
  s.add("oversized_length", withOptions({0}, oversized));
  Bytes largest{uint8_t(MessageType::input)};
  putU32BE(largest, kMaxFrameLength);
  s.add("largest_length_waits", withOptions({0}, largest));
  s.add("pre_key_limit", withOptions({16}, twoFrames));
  return s.ok();
}

// The first seed is a real sealed message; the others are scripts of steps, each holding the
// plaintext or body to use rather than ciphertext.
bool sealedSeeds(const fs::path& root) {
  Seeds s(root / "fuzz_sealed_open");
  // One sealed inner ping, as the whole input: opens with the phone's fixed key.
  FrameCipher single(fixedKey(kPhoneKeySeed));
  Bytes innerPing{uint8_t(MessageType::ping)};
  s.add("sealed_ping", *single.seal(innerPing));

  // Scripts: op byte, length byte, body.
  auto step = [](Bytes& script, uint8_t op, ByteView body) {
    script.push_back(op);
    // The length is a single byte, so a body must stay within 255 bytes. One of 256 would be
    // recorded as 0, and its contents would be read as further steps.
    script.push_back(uint8_t(body.size()));
    append(script, body);
  };
  // An inner message is its type byte followed directly by the payload, with no length of its own.
  Bytes input{uint8_t(MessageType::input)};
  append(input, toBytes(R"({"text":{"_0":"a"}})"));
  Bytes script;
  step(script, 0, innerPing);
  step(script, 0, input);
  step(script, 3, toBytes(R"({"reason":"denied"})"));
  step(script, 0, Bytes{5, 1, 2});  // unknown inner type: dropped
  step(script, 0, innerPing);
  s.add("sealed_script", script);
  Bytes tampered;
  step(tampered, 0, innerPing);
  // The op byte works out as 46. Both steps carry the same inner ping, so only the op differs.
  step(tampered, 1 + 5 * 9, innerPing);
  s.add("sealed_tampered", tampered);
  Bytes plain;
  step(plain, 0, innerPing);
  step(plain, 4, Bytes{uint8_t(MessageType::ping)});
  s.add("plain_after_keys", plain);
  Bytes empty;
  // An empty body leaves just two bytes, op 0 and length 0.
  step(empty, 0, {});
  s.add("sealed_empty_plaintext", empty);
  return s.ok();
}

}  // namespace
}  // namespace tavlio::fuzz

int main(int argc, char** argv) {
  // argv[1] is read only once argc is known to be 2.
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr,
                 "usage: %s <corpus directory>\n"
                 "Writes seed inputs for every fuzz target into <dir>/<target>/.\n",
                 argv[0]);
    // With two arguments this point is reached only for --help, which counts as success; a wrong
    // argument count exits with 2.
    return argc == 2 ? 0 : 2;
  }
  std::filesystem::path root(argv[1]);
  try {
    // The && chain stops at the first group that reports a failure, so the groups after it are not
    // written.
    bool ok = tavlio::fuzz::recordSeeds(root) && tavlio::fuzz::frameCutterSeeds(root) &&
              tavlio::fuzz::sealedSeeds(root);
    if (!ok) {
      std::fprintf(stderr, "could not write every seed under %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "could not write the seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
