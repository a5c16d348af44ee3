// Writes the seed corpora of fuzz_handshake, fuzz_dispatch and fuzz_file_names:
//   fuzz_make_session_seeds <corpus directory>
// The handshake seeds are the message sequences of real pairings and refusals; the dispatch seeds
// are the messages a phone sends in a real session (display settings, every input case, pings,
// clipboard, folders and files), encoded with the protocol's own encoders; the name seeds are
// names phones offer, hostile ones included.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/json_codec.h"
#include "protocol/payloads.h"
#include "script_ops.h"

namespace tavlio::fuzz {
namespace {

namespace fs = std::filesystem;
using namespace script;

// Builds a script by appending bytes; the methods return the script itself so calls can be chained
// in the order the target reads them.
class Script {
 public:
  Script& op(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
  }
  // Appends a length byte and then the bytes. Anything past 255 is cut from both, so the length
  // still matches: 300 bytes give 255 and the first 255 bytes.
  Script& chunk(ByteView b) {
    bytes_.push_back(uint8_t(std::min<size_t>(b.size(), 255)));
    bytes_.insert(bytes_.end(), b.begin(), b.begin() + std::min<size_t>(b.size(), 255));
    return *this;
  }
  // A dispatch message; payloads over 255 bytes use the two-byte length.
  Script& send(MessageType type, ByteView payload = {}) {
    // The index is the type's position in kTypes, not its value on the wire; ping, for example,
    // gives 7. The type must be listed there. With 47 entries an index stays below kLongMessage,
    // so the reader can tell the two forms apart.
    uint8_t index = *typeIndex(type);
    if (payload.size() <= 255) {
      bytes_.push_back(index);
      return chunk(payload);
    }
    // The length goes high byte first, so a payload of 2000 bytes writes 7 and then 208. Two bytes
    // hold at most 65535.
    bytes_.push_back(kLongMessage);
    bytes_.push_back(index);
    bytes_.push_back(uint8_t(payload.size() >> 8));
    bytes_.push_back(uint8_t(payload.size()));
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    return *this;
  }
  template <typename T>
  Script& record(MessageType type, const T& value) {
    return send(type, encodeRecord(value));
  }
  // The reference lives as long as the script. With a temporary, as in Script().op(...).bytes(),
  // that is until the end of the full statement, which covers the call to write.
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Makes the directory on every call, so the callers need no setup. Opening for output truncates,
// so a rerun replaces the seed.
void write(const fs::path& dir, const std::string& name, ByteView bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Each op is followed by the operands listed for it in HandshakeOp; leaving one out would make the
// target read the next op as an operand.
void handshakeSeeds(const fs::path& dir) {
  // The lambda returns a Script by value, copied from the chained temporary, so each seed can
  // extend its own copy of this opening.
  auto stored = [] { return Script().op({newPhone, 0, hello, 0, proof, 0}); };
  write(dir, "stored_phone_admitted", stored().bytes());
  // Each message here is phone 0, a type byte and length 0, so no payload follows.
  write(dir, "stored_phone_pings", stored().op({message, 0, 18, 0, message, 0, 21, 0}).bytes());
  write(dir, "new_phone_approved",
        Script().op({newPhone, 2, hello, 0, proof, 0, answer, 1}).bytes());
  write(dir, "new_phone_denied", Script().op({newPhone, 2, hello, 0, proof, 0, answer, 0}).bytes());
  // Kind 1 has the stored ID with a new key and gets approved; then a stored phone connects and is
  // addressed with phone byte 1.
  write(dir, "stored_id_new_key_repairs",
        Script()
            .op({newPhone, 1, hello, 0, proof, 0, answer, 1, newPhone, 0, hello, 1, proof, 1})
            .bytes());
  // Two new phones both send hello and proof before any answer is given.
  write(dir, "busy_pairing",
        Script().op({newPhone, 2, newPhone, 2, hello, 0, proof, 0, hello, 1, proof, 1}).bytes());
  // The wait byte counts half seconds, so 255 is 127.5 seconds; the approval comes only after
  // that.
  write(dir, "prompt_timed_out",
        Script().op({newPhone, 2, hello, 0, proof, 0, wait, 255, answer, 1}).bytes());
  write(dir, "proof_before_hello", Script().op({newPhone, 0, proof, 0}).bytes());
  write(dir, "repeated_proof_at_prompt",
        Script().op({newPhone, 2, hello, 0, proof, 0, proof, 0}).bytes());
  write(dir, "close_at_prompt",
        Script().op({newPhone, 2, hello, 0, proof, 0, closePhone, 0, answer, 1}).bytes());
  Bytes key32(32, 0);
  // The version is the byte minus 128: 129 stands for version 1, while the next seed's 130 stands
  // for version 2. chunk supplies the length byte 32 in front of the key.
  write(dir, "version_mismatch", Script().op({newPhone, 0, oddHello, 0, 129}).chunk(key32).bytes());
  write(dir, "low_order_ephemeral",
        Script().op({newPhone, 0, oddHello, 0, 130}).chunk(key32).op({proof, 0}).bytes());
  // A whole frame by hand: type byte 1, the four-byte length 2, then the two payload bytes. chunk
  // puts the script's own length, 7, before it.
  Bytes rawFrame = {1, 0, 0, 0, 2, '{', '}'};
  write(dir, "raw_hello_bytes",
        Script().op({newPhone, 0, rawBytes, 0}).chunk(rawFrame).op({hello, 0, proof, 0}).bytes());
  // A second stored phone connects during the first one's session; after 15 seconds (30 half
  // seconds) a message is sent for phone 0 again.
  write(dir, "session_then_displaced",
        stored().op({newPhone, 0, hello, 1, proof, 1, wait, 30, message, 0, 18, 0}).bytes());
}

void dispatchSeeds(const fs::path& dir) {
  const SessionConfig config{390, 844, 3, 30, PictureQuality::automatic, true, ScreenMode::beside};
  Script session;
  session.record(MessageType::sessionConfig, config).send(MessageType::ping);
  write(dir, "session_config_and_ping", session.bytes());

  // Buttons and keys come as a press followed by its release. The list is kept by hand, so a new
  // kind of event needs its own entry here.
  const std::vector<InputEvent> events = {
      MoveRelative{3.5, -2},   MoveAbsolute{0.5, 0.25},
      ButtonEvent{0, true, 1}, ButtonEvent{0, false, 1},
      ScrollEvent{0, -12},     ScrollGesture{1, 2, 1},
      KeyEvent{36, true, 0},   KeyEvent{36, false, 0},
      TextEvent{"hello"},      GestureEvent{MacGesture::missionControl},
      WindowGrab{0.4, 0.4},    WindowMove{0.1, 0, 1},
      WindowRelease{"left"},   WindowArrange{"right"},
      ProbeEvent{0.5, 0.5, 7},
  };
  Script input;
  input.record(MessageType::sessionConfig, config);
  // Each event becomes its own input message, after the one session configuration.
  for (const InputEvent& e : events)
    input.record(MessageType::input, e);
  write(dir, "every_input_case", input.bytes());

  Script services;
  services.record(MessageType::clipboard, ClipboardItem{"copied text", true})
      .send(MessageType::requestApps)
      .record(MessageType::activateApp, AppActivation{1234})
      .record(MessageType::performAppAction, AppActionRequest{1, 2})
      .record(MessageType::pressControl, ControlPress{1, 3})
      .send(MessageType::requestScreenshot)
      .send(MessageType::requestKeyframe)
      .send(MessageType::cameraStart)
      .send(MessageType::cameraPhoto)
      .send(MessageType::cameraStop);
  write(dir, "services", services.bytes());

  // The requests cover an empty path, a plain one, one whose dot segments lead from /home/user to
  // /etc, and a file by name.
  Script folders;
  folders.record(MessageType::listFolder, FolderRequest{""})
      .record(MessageType::listFolder, FolderRequest{"/home/user/Downloads"})
      .record(MessageType::listFolder, FolderRequest{"/home/user/../../etc"})
      .record(MessageType::requestFile, FileRequest{"/home/user/Downloads/missing.txt"});
  write(dir, "folders_and_files", folders.bytes());

  // A whole-file step is the op byte and two chunks, name then body. The last file has an empty
  // body, written as a single length byte of 0.
  Script file;
  file.op({kWholeFile}).chunk(toBytes("holiday photo.jpg")).chunk(toBytes("JPEG bytes"));
  file.op({kWholeFile}).chunk(toBytes("../../.bashrc")).chunk(toBytes("echo hi"));
  file.op({kWholeFile}).chunk(toBytes(".hidden")).chunk({});
  write(dir, "received_files", file.bytes());

  // Offer, chunk and end share one identifier, and the offered size of 10 equals the length of
  // "0123456789". The last chunk arrives after the end.
  Script offer;
  const Uuid id = *Uuid::parse("6F1E0D3C-2B4A-4958-8776-A5B4C3D2E1F0");
  offer.record(MessageType::fileOffer, FileOffer{id, "notes.txt", 10})
      .send(MessageType::fileChunk, encodeFileChunk(id, toBytes("0123456789")))
      .record(MessageType::fileEnd, FileEnd{id})
      .send(MessageType::fileChunk, encodeFileChunk(id, toBytes("late")));
  write(dir, "file_offer_chunk_end", offer.bytes());

  // The wait byte counts quarter seconds, so 20 is 5 seconds and 60 is 15. kResume takes no
  // operand. The last resume and ping come after the goodbye.
  Script lifecycle;
  lifecycle.send(MessageType::ping)
      .op({kWait, 20})
      .send(MessageType::ping)
      .op({kResume})
      .send(MessageType::ping)
      .op({kWait, 60})
      .send(MessageType::goodbye)
      .op({kResume})
      .send(MessageType::ping);
  write(dir, "silence_resume_goodbye", lifecycle.bytes());

  // The 2000 characters push the payload past 255 bytes, which makes send choose the two-byte
  // length.
  Script big;
  big.record(MessageType::clipboard, ClipboardItem{std::string(2000, 'x'), false});
  write(dir, "long_clipboard", big.bytes());

  // Besides message types out of place, this has an input with two cases in one object and a
  // number, 1e999, beyond the range of a double.
  Script wrong;
  wrong.send(MessageType::clientHello, toBytes("{}"))
      .send(MessageType::authorized, toBytes("{}"))
      .send(MessageType::videoFrame, Bytes{1, 0, 0, 0, 1, 0x65})
      .send(MessageType::input, toBytes(R"({"text":{"_0":"a"},"key":{}})"))
      .send(MessageType::sessionConfig, toBytes(R"({"widthPoints":1e999})"));
  write(dir, "wrong_direction_and_broken", wrong.bytes());
}

void nameSeeds(const fs::path& dir) {
  // The name with a NUL is built with an explicit length of 9; without it the string would end at
  // "a/b".
  const std::vector<std::pair<std::string, std::string>> names = {
      {"plain", "photo.jpg"},
      {"traversal", "../../etc/passwd"},
      {"hidden", ".bashrc"},
      {"dots", ".."},
      {"slash_and_nul", std::string("a/b\0c.txt", 9)},
      {"controls", "line\nbreak\ttab\x7f.txt"},
      {"c1_controls", "x\xc2\x85y\xc2\x9b.txt"},
      {"bidi_override", "invoice\xe2\x80\xaeTXT.exe"},
      {"invalid_utf8", "bad\xff\xfe\xc3(.txt"},
      {"long_ascii", std::string(300, 'a') + ".txt"},
      {"long_multibyte",
       [] {
         // A hundred three-byte characters and ".pdf" make 304 bytes but only 104 characters, so
         // it exceeds the 255 limit in bytes alone.
         std::string s;
         for (int i = 0; i < 100; ++i)
           s += "\xe2\x82\xac";
         return s + ".pdf";
       }()},
      {"only_extension", ".tar.gz"},
      {"empty", ""},
  };
  // The first string names the seed on disk. The second goes only into the contents, after the
  // limit byte, so "../../etc/passwd" never becomes part of a path here.
  for (const auto& [file, name] : names) {
    Bytes b{0xff};  // the full 255-byte limit
    b.insert(b.end(), name.begin(), name.end());
    write(dir, file, b);
  }
  Bytes small{0x00};  // an 8-byte limit
  // Three three-byte characters and ".txt" are 13 bytes. A plain cut at 8 would fall inside the
  // third character, which takes up bytes 7 to 9.
  for (char c : std::string("\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac.txt"))
    small.push_back(uint8_t(c));
  write(dir, "short_limit_multibyte", small);
}

}  // namespace
}  // namespace tavlio::fuzz

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_session_seeds CORPUS_DIRECTORY\n");
    return 2;
  }
  std::filesystem::path root(argv[1]);
  // Each group writes to its own subdirectory, and none needs another to have run first.
  tavlio::fuzz::handshakeSeeds(root / "fuzz_handshake");
  tavlio::fuzz::dispatchSeeds(root / "fuzz_dispatch");
  tavlio::fuzz::nameSeeds(root / "fuzz_file_names");
  return 0;
}
