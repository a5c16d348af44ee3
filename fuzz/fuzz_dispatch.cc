// The dispatcher of a live session: a stored phone is admitted through a real handshake, then
// the input is a script of messages it sends sealed with its real session keys, to a host with a
// recording screen and input component and the real files service on simulated folders.
//   b < 232          message of type kTypes[b % 47], length byte, payload
//   232 <= b < 240   message of that type with a two-byte length (up to 64 KiB - 1)
//   240 <= b < 248   virtual time moves on by (next byte) / 4 seconds
//   248 <= b < 252   the phone drops its connection and comes back (a resume)
//   252 <= b         a whole file: offer with a name from the input, chunks, end
// Checked: every ping is answered while the session lives; the session only ends on goodbye or
// after 12 s of silence; received files land as single safe names in the phone's folder; no
// file stays open once the session has ended; a stored phone still gets in afterwards.
#include <cstddef>
#include <cstdint>

#include "host_harness.h"
#include "platform/sim/files/sim_folders.h"
#include "protocol/payloads.h"
#include "script_ops.h"
#include "services/files/files_service.h"
#include "base/utf8_text.h"

namespace tavlio::fuzz {
namespace {

using script::kTypes;

constexpr const char* kDeviceFolder = "/home/user/Downloads/From Fuzz Phone";

class RecordingScreen : public ScreenComponent {
 public:
  void applyConfig(const SessionConfig& config, bool) override {
    if (!(config.widthPoints == config.widthPoints))
      __builtin_trap();  // decoded configs hold numbers only
    mode = config.screenMode;
  }
  void requestKeyframe() override {}
  void stopStreamer(std::function<void()> done) override { done(); }
  void endOfSession(std::function<void()> done) override {
    mode.reset();
    done();
  }
  std::optional<ScreenMode> appliedMode() override { return mode; }
  void clearConfig() override {}
  std::optional<ScreenMode> mode;
};

class RecordingInput : public SessionComponent {
 public:
  void registerRoutes(RouteTable& routes) override {
    routes.onInput<MoveRelative, MoveAbsolute, ButtonEvent, ScrollEvent, ScrollGesture, KeyEvent,
                   TextEvent, GestureEvent>(
        [this](const InputEvent& event) { events += !event.valueless_by_exception(); });
  }
  void releaseInput() override { ++releases; }
  int events = 0, releases = 0;
};

bool isSafeComponent(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name[0] != '.' && isValidUtf8(name);
}

void run(const uint8_t* data, size_t size) {
  InputReader in(data, size);
  SimHost host;
  auto folders = std::make_shared<SimFolders>();
  folders->addFolder("/home/user/Downloads");
  folders->setStandardFolder(StandardFolder::downloads, "/home/user/Downloads");
  auto listing = host.sched.makeQueue("listing");

  FilesServiceDeps filesDeps;
  filesDeps.serverQueue = host.queue;
  filesDeps.listingQueue = listing;
  filesDeps.folders = folders;
  filesDeps.wallClock = host.wallClock;
  filesDeps.hostName = [] { return std::string("Fuzz Host"); };
  filesDeps.deviceName = [] { return std::string("Fuzz Phone"); };
  filesDeps.dateText = [](double) { return std::string("2027-01-15 at 08.00.00"); };
  auto files = FilesService::create(std::move(filesDeps));

  HostServerDeps deps;
  deps.screen = std::make_shared<RecordingScreen>();
  auto input = std::make_shared<RecordingInput>();
  deps.components = {input, files};
  const SigningKey key = storedPhoneKey();
  host.storeDevice("STORED", key);
  host.create(std::move(deps));
  files->attach(host.server->output());

  auto admit = [&] {
    auto phone = host.connect("STORED", key);
    phone->sendHello();
    host.sched.runUntilIdle();
    phone->sendProof();
    host.sched.runUntilIdle();
    if (!phone->authorized())
      __builtin_trap();
    return phone;
  };
  std::unique_ptr<ScriptedPhone> phone = admit();
  double lastSent = host.sched.now();
  int pings = 0;
  bool ended = false;  // goodbye sent, or silent long enough to be dropped

  auto sendOne = [&](MessageType type, ByteView payload) {
    if (ended)
      return;
    phone->send(type, payload);
    lastSent = host.sched.now();
    if (type == MessageType::ping)
      ++pings;
    if (type == MessageType::goodbye)
      ended = true;
  };

  while (!in.done()) {
    const uint8_t b = in.byte();
    if (b < 232) {
      sendOne(kTypes[b % std::size(kTypes)], in.chunk());
    } else if (b < 240) {
      MessageType type = kTypes[in.byte() % std::size(kTypes)];
      size_t length = size_t(in.byte()) << 8;
      length |= in.byte();
      sendOne(type, in.take(length));
    } else if (b < 248) {
      host.sched.advance(in.byte() / 4.0);
      if (host.sched.now() - lastSent > 12)
        ended = true;
    } else if (b < 252) {
      phone.reset();
      host.sched.runUntilIdle();
      phone = admit();
      lastSent = host.sched.now();
      pings = 0;
      ended = false;
    } else {
      const Uuid id = Uuid::fromBytes(Bytes(16, uint8_t(b))).value();
      Bytes name = in.chunk();
      Bytes body = in.chunk();
      sendOne(
          MessageType::fileOffer,
          encodeRecord(FileOffer{id, std::string(name.begin(), name.end()), int64_t(body.size())}));
      sendOne(MessageType::fileChunk, encodeFileChunk(id, body));
      sendOne(MessageType::fileEnd, encodeRecord(FileEnd{id}));
    }
    host.sched.runUntilIdle();

    if (!ended) {
      if (phone->closed())
        __builtin_trap();  // nothing but goodbye or silence ends the session
      if (phone->pongs() != pings)
        __builtin_trap();  // every ping gets its pong
    }
  }

  for (const std::string& path : folders->filesIn(kDeviceFolder)) {
    if (!isSafeComponent(path.substr(std::string(kDeviceFolder).size() + 1)))
      __builtin_trap();
  }
  phone.reset();
  host.sched.runUntilIdle();
  host.server->endSession();  // ends a grace period at once
  host.sched.runUntilIdle();
  if (folders->openWriters() != 0)
    __builtin_trap();  // a transfer kept its file open past the end of the session
  host.checkStillAvailable("STORED", key);
  host.shutdown();
}

}  // namespace
}  // namespace tavlio::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavlio::fuzz::run(data, size);
  return 0;
}
