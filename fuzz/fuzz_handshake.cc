// The handshake state machine fed arbitrary message sequences from up to six phones at once, on
// virtual time. Each step is an op byte followed by its arguments:
//   op % 9 == 0  a new phone (next byte % 3: the stored phone, the stored ID with a new key, or
//                a new phone)
//   op % 9 == 1  phone (next byte) sends its clientHello
//   op % 9 == 2  phone sends the proof for the host's hello (and installs its keys)
//   op % 9 == 3  phone sends a message: type byte, length byte, payload (sealed once it has keys)
//   op % 9 == 4  phone sends a hello with a version byte and ephemeral key bytes from the input
//   op % 9 == 5  the user answers the open prompt (next byte odd: approve)
//   op % 9 == 6  virtual time moves on by (next byte) / 2 seconds
//   op % 9 == 7  phone closes its connection
//   op % 9 == 8  raw bytes (length byte, bytes) on the phone's stream, past the framing
// Checked: at most one prompt at a time; `authorized` arrives only sealed, only after a proof and
// for a new phone only after an approval; the host's hello is always signed right; 76 seconds
// after the script every phone that was not admitted has been closed; and a stored phone still
// gets in afterwards.
#include <cstddef>
#include <cstdint>

#include "host_harness.h"

namespace tavlio::fuzz {
namespace {

constexpr size_t kMaxPhones = 6;

struct Entry {
  std::unique_ptr<ScriptedPhone> phone;
  bool known = false;  // the stored ID with the stored key
};

void run(const uint8_t* data, size_t size) {
  InputReader in(data, size);
  SimHost host;
  const SigningKey storedKey = storedPhoneKey();
  // A second stored phone the script never plays: re-pairing "STORED" may replace its key.
  const SigningKey checkKey = SigningKey::generate();
  host.storeDevice("STORED", storedKey);
  host.storeDevice("CHECK", checkKey);
  host.create();

  std::vector<Entry> phones;
  int approvals = 0;
  int newPhones = 0;
  auto pick = [&]() -> Entry* {
    if (phones.empty())
      return nullptr;
    return &phones[in.byte() % phones.size()];
  };

  while (!in.done()) {
    const uint8_t op = in.byte() % 9;
    switch (op) {
      case 0: {
        if (phones.size() >= kMaxPhones) {
          in.byte();
          break;
        }
        const uint8_t kind = in.byte() % 3;
        if (kind == 0) {
          phones.push_back({host.connect("STORED", storedKey), true});
        } else {
          std::string id = kind == 1 ? "STORED" : "NEW-" + std::to_string(++newPhones);
          phones.push_back({host.connect(id, SigningKey::generate()), false});
        }
        break;
      }
      case 1:
        if (Entry* e = pick())
          e->phone->sendHello();
        break;
      case 2:
        if (Entry* e = pick())
          e->phone->sendProof();
        break;
      case 3: {
        Entry* e = pick();
        const uint8_t type = in.byte();
        Bytes payload = in.chunk();
        if (auto known = messageTypeFromByte(type); e && known)
          e->phone->send(*known, payload);
        break;
      }
      case 4: {
        Entry* e = pick();
        ClientHandshake hello = e ? e->phone->hello() : ClientHandshake{};
        hello.protocolVersion = int64_t(in.byte()) - 128;
        hello.ephemeralKey = in.chunk();
        if (e)
          e->phone->sendHello(hello);
        break;
      }
      case 5: {
        const bool approve = in.byte() & 1;
        if (host.prompt) {
          approvals += approve;
          auto respond = host.prompt->respond;
          host.prompt.reset();  // an answered prompt is closed by the interface itself
          respond(approve);
        }
        break;
      }
      case 6:
        host.sched.advance(in.byte() / 2.0);
        break;
      case 7:
        if (Entry* e = pick())
          e->phone->close();
        break;
      case 8: {
        Entry* e = pick();
        Bytes raw = in.chunk();
        if (e && !raw.empty() && !e->phone->closed())
          e->phone->connection().stream().send(std::move(raw), [](std::optional<StreamError>) {});
        break;
      }
    }
    host.sched.runUntilIdle();

    int newAuthorized = 0;
    for (const Entry& e : phones) {
      if (e.phone->authorized() && !e.phone->proofSent())
        __builtin_trap();
      newAuthorized += e.phone->authorized() && !e.known;
    }
    if (newAuthorized > approvals)
      __builtin_trap();  // a phone the host did not know got in without the user
  }

  // The time limit ends every handshake; only an admitted phone may still be connected.
  host.sched.advance(76);
  for (const Entry& e : phones) {
    if (!e.phone->authorized() && !e.phone->closed())
      __builtin_trap();
  }
  if (host.prompt)
    __builtin_trap();  // a prompt outlived its connection's time limit
  phones.clear();
  host.sched.runUntilIdle();
  host.checkStillAvailable("CHECK", checkKey);
  host.shutdown();
}

}  // namespace
}  // namespace tavlio::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavlio::fuzz::run(data, size);
  return 0;
}
