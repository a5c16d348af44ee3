// Bad input against the real host, one table: every message type in every connection state,
// frame limits, broken sealing, broken JSON and broken cryptography. Each row names the state
// it starts from, what the phone does, and what the host must do (ignore it, refuse with a
// reason, close, or wait for the rest of a frame). After every row the suite's paired phone
// (the phone client library) must still be admitted.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "client_phone.h"
#include "protocol/json_codec.h"
#include "raw_phone.h"
#include "robust_host.h"

namespace tavlio::robust {
namespace {

// The points of the handshake at which a row acts. afterHello means both hellos have been
// exchanged but no proof was sent; promptOpen means an unpaired phone has sent its proof and the
// host is asking its user; admitted means the handshake is complete and frames are sealed.
enum class State { beforeHello, afterHello, promptOpen, admitted };
// What runRow checks after the act. `ignored` is the strictest about the connection: it must still
// carry on from the same state. `waits` asks only that the host has not closed it after half a
// second.
enum class Expect { ignored, refused, closed, waits, answered };

struct Row {
  std::string name;
  State state;
  std::function<void(RawPhone&)> act;
  Expect expect;
  // Must be set on each refused row: runRow compares it with the reason found in the reply, and an
  // empty one would match a reply that is no refusal.
  std::optional<HandshakeFailureReason> reason = std::nullopt;  // refused
  MessageType answer = MessageType::hostHello;                  // answered
};

const char* stateName(State s) {
  switch (s) {
    case State::beforeHello:
      return "before hello";
    case State::afterHello:
      return "after hello";
    case State::promptOpen:
      return "prompt open";
    case State::admitted:
      return "admitted";
  }
  return "?";
}

// All 47 types of the catalogue.
std::vector<MessageType> allTypes() {
  std::vector<MessageType> out;
  // Goes through the byte values instead of a list, so a type added to the catalogue gets its rows
  // without a change here. The counter is an int because a uint8_t would wrap before reaching 256.
  for (int b = 0; b < 256; ++b) {
    if (auto t = messageTypeFromByte(uint8_t(b)))
      out.push_back(*t);
  }
  return out;
}

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// A hello as JSON text with one field replaced by raw JSON (for values no record can hold).
Bytes helloWith(const RawPhone& phone, const std::string& key, const std::string& rawValue) {
  ClientHandshake h = phone.hello();
  std::string json = std::string("{\"protocolVersion\":2,\"deviceID\":\"") + h.deviceID +
                     "\",\"deviceName\":\"" + h.deviceName + "\",\"identityKey\":\"" +
                     base64Encode(h.identityKey) + "\",\"ephemeralKey\":\"" +
                     base64Encode(h.ephemeralKey) + "\"}";
  // Finds where the value starts by skipping the key, its two quotes and the colon. For
  // protocolVersion, `at` is 1 and the key has 15 characters, so start is 19, the digit 2, and end
  // is 20, the comma. The key must be one of those above, and the old value may hold no comma or
  // closing brace. A string value is replaced with its quotes, so rawValue must bring its own.
  size_t at = json.find("\"" + key + "\":");
  size_t start = at + key.size() + 3;
  size_t end = json.find_first_of(",}", start);
  json.replace(start, end - start, rawValue);
  return text(json);
}

// Depth 3 gives "[[[]]]", so the text is twice as long as the depth.
std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Hello with these keys, the host's hello, then the right proof: the key checks come at the proof.
std::function<void(RawPhone&)> helloWithKeys(std::optional<Bytes> identity,
                                             std::optional<Bytes> ephemeral) {
  // An absent argument keeps the phone's real key, so each row breaks one key and leaves the other
  // good.
  return [identity, ephemeral](RawPhone& p) {
    ClientHandshake h = p.hello();
    if (identity)
      h.identityKey = *identity;
    if (ephemeral)
      h.ephemeralKey = *ephemeral;
    p.sendHello(h);
    p.readHostHello();
    p.sendProof();
  };
}

// Ed25519's group order L, little-endian, for a signature whose S is pushed out of range.
constexpr uint8_t kGroupOrder[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Adds L to S, the second half of a 64-byte signature, byte by byte from the lowest. If S starts
// with 0x20, 0x20 + 0xed = 0x10d stores 0x0d and carries 1. No carry is left at the end, since S
// is below L and twice L fits in 32 bytes. The sum still satisfies the signature equation, so it
// takes a range check on S to refuse it.
Bytes nonCanonical(Bytes signature) {
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = unsigned(signature[32 + i]) + kGroupOrder[i] + carry;
    signature[32 + i] = uint8_t(sum);
    carry = sum >> 8;
  }
  return signature;
}

std::vector<Row> table() {
  std::vector<Row> rows;
  const Bytes emptyObject = text("{}");

  // Every type, as a plain frame with a payload that decodes as no record, in the three
  // handshake states, and sealed once admitted.
  for (MessageType t : allTypes()) {
    std::string n(messageTypeName(t));
    auto plain = [t, emptyObject](RawPhone& p) { p.sendFrame(uint8_t(t), emptyObject); };
    // A proof that does not decode counts as a bad signature and is refused in all three handshake
    // states, even before a hello; the other types are passed over.
    bool proof = t == MessageType::clientProof;
    for (State s : {State::beforeHello, State::afterHello, State::promptOpen}) {
      if (proof)
        rows.push_back(
            {n + " {}", s, plain, Expect::refused, HandshakeFailureReason::badSignature});
      else
        rows.push_back({n + " {}", s, plain, Expect::ignored});
    }
    // Inside a valid seal an undecodable payload costs nothing, and the session goes on. goodbye
    // closes even with this payload.
    rows.push_back({"sealed " + n + " {}", State::admitted,
                    [t, emptyObject](RawPhone& p) { p.sendSealed(t, emptyObject); },
                    t == MessageType::goodbye ? Expect::closed : Expect::ignored});
    // Once the keys are in use a plain frame closes the connection, with handshakeFailed as the
    // one type that is passed over.
    rows.push_back({"unsealed " + n + " after keys", State::admitted, plain,
                    t == MessageType::handshakeFailed ? Expect::ignored : Expect::closed});
  }

  // Unknown type bytes.
  rows.push_back({"unknown type 5", State::beforeHello, [](RawPhone& p) { p.sendFrame(5, {}); },
                  Expect::ignored});
  rows.push_back({"unknown type 200", State::afterHello,
                  [](RawPhone& p) { p.sendFrame(200, text("x")); }, Expect::ignored});
  // An unknown type inside a valid seal is passed over, while the same byte on an unsealed frame
  // closes the connection, as in the next row.
  rows.push_back({"unknown inner type 5", State::admitted,
                  [](RawPhone& p) { p.sendRaw(p.sealedFrame(5, {})); }, Expect::ignored});
  rows.push_back({"unknown unsealed type 5 after keys", State::admitted,
                  [](RawPhone& p) { p.sendFrame(5, {}); }, Expect::closed});

  // Frame limits: 64 KiB before keys, 64 MiB after; the largest frame is read whole.
  auto header = [](uint8_t type, uint32_t length) {
    // Sends the five header bytes and no body. The length alone must decide: a permitted one
    // leaves the host waiting for the body, and one byte more makes it close without waiting.
    return [type, length](RawPhone& p) {
      Bytes h{type};
      putU32BE(h, length);
      p.sendRaw(h);
    };
  };
  rows.push_back(
      {"header 65,536 before keys", State::beforeHello, header(18, 65536), Expect::waits});
  rows.push_back(
      {"header 65,537 before keys", State::beforeHello, header(18, 65537), Expect::closed});
  rows.push_back(
      {"header 65,537 after hello", State::afterHello, header(1, 65537), Expect::closed});
  rows.push_back(
      {"header 0xFFFFFFFF before keys", State::beforeHello, header(1, 0xFFFFFFFF), Expect::closed});
  rows.push_back({"whole 65,536-byte frame before keys", State::beforeHello,
                  [](RawPhone& p) { p.sendFrame(18, Bytes(65536, 'x')); }, Expect::ignored});
  rows.push_back(
      {"header 67,108,864 after keys", State::admitted, header(127, 67108864), Expect::waits});
  rows.push_back(
      {"header 67,108,865 after keys", State::admitted, header(127, 67108865), Expect::closed});
  rows.push_back({"whole 67,108,864-byte sealed ping", State::admitted,
                  [](RawPhone& p) {
                    // 1 type byte + payload + 16 tag bytes = the largest frame.
                    p.sendRaw(p.sealedFrame(18, Bytes(67108864 - 17, 0)));
                  },
                  Expect::ignored});

  // Broken sealing.
  rows.push_back({"tampered ciphertext", State::admitted,
                  [](RawPhone& p) {
                    // The header takes bytes 0 to 4 and the sealed type byte is at 5, so index 6
                    // is the first byte of the encrypted payload.
                    Bytes f = p.sealedFrame(18, text("payload"));
                    f[6] ^= 0x01;
                    p.sendRaw(f);
                  },
                  Expect::closed});
  rows.push_back({"tampered tag", State::admitted,
                  [](RawPhone& p) {
                    Bytes f = p.sealedFrame(18, {});
                    // With no payload the sealed part is one type byte and 16 tag bytes, so the
                    // last byte belongs to the tag.
                    f.back() ^= 0x80;
                    p.sendRaw(f);
                  },
                  Expect::closed});
  rows.push_back({"replayed sealed frame", State::admitted,
                  [](RawPhone& p) {
                    Bytes f = p.sealedFrame(18, {});
                    p.sendRaw(f);
                    // The pong shows that the first copy was accepted, so the close that follows
                    // is due to the repeat.
                    p.readUntil(MessageType::pong);
                    p.sendRaw(f);
                  },
                  Expect::closed});
  rows.push_back({"reordered sealed frames", State::admitted,
                  [](RawPhone& p) {
                    // Sealed in one order and sent in the other: each frame is intact, and only
                    // its place in the sequence is wrong.
                    Bytes first = p.sealedFrame(18, {});
                    Bytes second = p.sealedFrame(18, {});
                    p.sendRaw(second);
                    p.sendRaw(first);
                  },
                  Expect::closed});
  rows.push_back({"sealed frame cut to 15 bytes", State::admitted,
                  [](RawPhone& p) {
                    Bytes f = p.sealedFrame(18, text("abcdef"));
                    // Skips the old header and sends 15 sealed bytes under a new one that matches.
                    // The frame is therefore complete, but too short to hold even the 16-byte tag.
                    p.sendFrame(127, ByteView(f).subspan(5, 15));
                  },
                  Expect::closed});
  rows.push_back({"sealed frame missing its last byte", State::admitted,
                  [](RawPhone& p) {
                    Bytes f = p.sealedFrame(18, text("abcdef"));
                    // The frame is 5 + 1 + 6 + 16 = 28 bytes. Leaving out the header and the last
                    // byte sends 22 of the 23 sealed bytes, again under a header with the right
                    // length.
                    p.sendFrame(127, ByteView(f).subspan(5, f.size() - 6));
                  },
                  Expect::closed});
  // The seal is valid, but there is no type byte inside it to read.
  rows.push_back({"sealed empty plaintext", State::admitted,
                  [](RawPhone& p) { p.sendRaw(p.sealedPlaintext({})); }, Expect::closed});
  rows.push_back({"sealed ping then a half-sent frame", State::admitted,
                  [](RawPhone& p) {
                    Bytes f = p.sealedFrame(18, text("abcdef"));
                    // Sends 14 of the 28 bytes. The header still announces 23 sealed bytes and
                    // only 9 follow, so the host has to wait for the rest.
                    p.sendRaw(ByteView(f).first(f.size() / 2));
                  },
                  Expect::waits});

  // Broken JSON.
  rows.push_back({"hello cut short", State::beforeHello,
                  [](RawPhone& p) { p.sendFrame(1, text("{\"protocolVersion\":2,")); },
                  Expect::ignored});
  rows.push_back({"hello that is not JSON", State::beforeHello,
                  [](RawPhone& p) { p.sendFrame(1, text("\x01\x02garbage")); }, Expect::ignored});
  rows.push_back({"hello as a JSON array", State::beforeHello,
                  [](RawPhone& p) { p.sendFrame(1, text("[1,2,3]")); }, Expect::ignored});
  // Long but valid, and the whole hello stays below the 65,536-byte limit, so the host must answer
  // it like any other.
  rows.push_back({"hello with a 60,000-character name", State::beforeHello,
                  [](RawPhone& p) {
                    ClientHandshake h = p.hello();
                    h.deviceName = std::string(60000, 'n');
                    p.sendHello(h);
                  },
                  Expect::answered, std::nullopt, MessageType::hostHello});
  // The brackets take 60,000 bytes, which keeps the frame within the limit before keys: the
  // outcome comes from the JSON, not from the length.
  rows.push_back({"hello nested 30,000 deep", State::beforeHello,
                  [](RawPhone& p) { p.sendFrame(1, helloWith(p, "deviceName", nested(30000))); },
                  Expect::ignored});
  // 6,000,000 bytes of brackets, possible only under the larger limit after keys. A parser that
  // recursed once per level could run out of stack here and bring the host down.
  rows.push_back(
      {"sessionConfig nested 3,000,000 deep", State::admitted,
       [](RawPhone& p) { p.sendSealed(MessageType::sessionConfig, text(nested(3000000))); },
       Expect::ignored});
  // A valid record of 8,388,608 characters. `ignored` here means that nothing breaks: the session
  // must still answer a ping afterwards.
  rows.push_back({"clipboard of 8 MiB", State::admitted,
                  [](RawPhone& p) {
                    p.sendSealed(MessageType::clipboard,
                                 encodeRecord(ClipboardItem{std::string(8 << 20, 'c'), false}));
                  },
                  Expect::ignored});
  rows.push_back(
      {"hello with invalid UTF-8 in the name", State::beforeHello,
       [](RawPhone& p) { p.sendFrame(1, helloWith(p, "deviceName", "\"bad \xff\xfe name\"")); },
       Expect::ignored});
  rows.push_back({"clipboard with invalid UTF-8", State::admitted,
                  [](RawPhone& p) {
                    // 0xc3 opens a two-byte character, but 0x28 cannot continue one.
                    p.sendSealed(MessageType::clipboard,
                                 text("{\"text\":\"\xc3\x28\",\"pasteNow\":true}"));
                  },
                  Expect::ignored});
  // Each case is well formed by itself; an event may hold only one, so the pair does not decode.
  rows.push_back({"input with two cases", State::admitted,
                  [](RawPhone& p) {
                    p.sendSealed(
                        MessageType::input,
                        text(R"({"text":{"_0":"a"},"key":{"keyCode":0,"down":true,"flags":0}})"));
                  },
                  Expect::ignored});
  rows.push_back({"hello with protocolVersion 1", State::beforeHello,
                  [](RawPhone& p) { p.sendFrame(1, helloWith(p, "protocolVersion", "1")); },
                  Expect::refused, HandshakeFailureReason::versionMismatch});
  rows.push_back({"hello with protocolVersion 3", State::beforeHello,
                  [](RawPhone& p) { p.sendFrame(1, helloWith(p, "protocolVersion", "3")); },
                  Expect::refused, HandshakeFailureReason::versionMismatch});
  // Versions 1 and 3 decode and get a versionMismatch. 2.5 is no whole number and 1e400 is beyond
  // a double, so those hellos do not decode and are passed over.
  rows.push_back({"hello with protocolVersion 2.5", State::beforeHello,
                  [](RawPhone& p) { p.sendFrame(1, helloWith(p, "protocolVersion", "2.5")); },
                  Expect::ignored});
  rows.push_back({"hello with protocolVersion 1e400", State::beforeHello,
                  [](RawPhone& p) { p.sendFrame(1, helloWith(p, "protocolVersion", "1e400")); },
                  Expect::ignored});
  rows.push_back({"hello with a key that is not Base64", State::beforeHello,
                  [](RawPhone& p) { p.sendFrame(1, helloWith(p, "identityKey", "\"!!!!\"")); },
                  Expect::ignored});
  // The same kind of damage that leaves a hello unanswered is a refusal in a proof.
  rows.push_back({"proof that is not Base64", State::afterHello,
                  [](RawPhone& p) { p.sendFrame(3, text("{\"signature\":\"@@@@\"}")); },
                  Expect::refused, HandshakeFailureReason::badSignature});

  // Broken cryptography: all found at the proof.
  const auto bad = HandshakeFailureReason::badSignature;
  // Both key kinds are 32 bytes long, so 31 and 33 lie just on either side. The hello still gets
  // its answer.
  rows.push_back({"identity key of 31 bytes", State::beforeHello,
                  helloWithKeys(Bytes(31, 7), std::nullopt), Expect::refused, bad});
  rows.push_back({"identity key of 33 bytes", State::beforeHello,
                  helloWithKeys(Bytes(33, 7), std::nullopt), Expect::refused, bad});
  rows.push_back({"ephemeral key of 0 bytes", State::beforeHello,
                  helloWithKeys(std::nullopt, Bytes()), Expect::refused, bad});
  rows.push_back({"ephemeral key of 33 bytes", State::beforeHello,
                  helloWithKeys(std::nullopt, Bytes(33, 9)), Expect::refused, bad});
  // A low-order point gives a shared secret that does not depend on the other side's private key,
  // so the host must refuse such keys although their length is right.
  const Bytes order8 = {0xe0, 0xeb, 0x7a, 0x7c, 0x3b, 0x41, 0xb8, 0xae, 0x16, 0x56, 0xe3,
                        0xfa, 0xf1, 0x9f, 0xc4, 0x6a, 0xda, 0x09, 0x8d, 0xeb, 0x9c, 0x32,
                        0xb1, 0xfd, 0x86, 0x62, 0x05, 0x16, 0x5f, 0x49, 0xb8, 0x00};
  Bytes one(32, 0);
  // X25519 keys are little-endian, so the number 1 has its 1 in the first byte.
  one[0] = 1;
  rows.push_back({"low-order X25519 key 0", State::beforeHello,
                  helloWithKeys(std::nullopt, Bytes(32, 0)), Expect::refused, bad});
  rows.push_back({"low-order X25519 key 1", State::beforeHello, helloWithKeys(std::nullopt, one),
                  Expect::refused, bad});
  rows.push_back({"low-order X25519 key of order 8", State::beforeHello,
                  helloWithKeys(std::nullopt, order8), Expect::refused, bad});
  rows.push_back({"non-canonical signature (S + L)", State::afterHello,
                  [](RawPhone& p) {
                    // Starts from the genuine proof for this connection, so the shifted S is the
                    // one thing wrong with it.
                    auto proof = decodeRecord<ClientProof>(p.proofPayload());
                    p.sendFrame(3, encodeRecord(ClientProof{nonCanonical(proof->signature)}));
                  },
                  Expect::refused, bad});
  rows.push_back({"signature of 63 bytes", State::afterHello,
                  [](RawPhone& p) {
                    auto proof = decodeRecord<ClientProof>(p.proofPayload());
                    proof->signature.pop_back();
                    p.sendFrame(3, encodeRecord(*proof));
                  },
                  Expect::refused, bad});
  rows.push_back({"signature by another key", State::afterHello,
                  [](RawPhone& p) {
                    // Signs the right message for this connection with a fresh key, so only the
                    // signer is wrong. The transcript exists once both hellos are exchanged, hence
                    // the afterHello state.
                    Bytes sig =
                        SigningKey::generate().sign(SecureChannel::proofMessage(*p.transcript()));
                    p.sendFrame(3, encodeRecord(ClientProof{sig}));
                  },
                  Expect::refused, bad});
  // The second proof must not open another prompt or count as an approval; the host answers that
  // pairing is already under way.
  rows.push_back({"proof repeated while the prompt is open", State::promptOpen,
                  [](RawPhone& p) { p.sendProof(); }, Expect::refused,
                  HandshakeFailureReason::busyPairing});
  return rows;
}

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    host_ = HostProcess::start(dir_.path(), &error);
    ASSERT_TRUE(host_) << error;
    // The raw phone and the phone client are both paired once.
    RawPhone raw(rawIdentity_);
    ASSERT_TRUE(raw.connect(host_->port()));
    // The log position is taken before the handshake, so that waitFor cannot be satisfied by an
    // older prompt line and cannot miss a quick one.
    size_t mark = host_->mark();
    ASSERT_TRUE(raw.sendHello() && raw.readHostHello() && raw.sendProof() && raw.installKeys());
    ASSERT_TRUE(host_->waitFor("asks to pair", 10, mark)) << host_->tail();
    // Approving pairs rawIdentity_ with the host. The afterHello and admitted rows rely on this,
    // because they expect to get in without a prompt.
    ASSERT_EQ(host_->control({"approve"}), 0);
    ASSERT_EQ(raw.read().type, uint8_t(MessageType::authorized));
    SessionReport paired = client_.admit(*host_, /*approve=*/true);
    ASSERT_TRUE(paired.authorized) << paired.failure;
  }

  // Brings a new connection to the row's state; false (with a reason) when that fails.
  bool prepare(RawPhone& phone, State state, std::string* why) {
    if (!phone.connect(host_->port())) {
      *why = "cannot connect";
      return false;
    }
    switch (state) {
      case State::beforeHello:
        return true;
      case State::afterHello:
        if (phone.sendHello() && phone.readHostHello())
          return true;
        *why = "no hostHello";
        return false;
      // Needs a phone the host does not know, as a paired one would be let in without a prompt.
      case State::promptOpen: {
        size_t mark = host_->mark();
        if (phone.sendHello() && phone.readHostHello() && phone.sendProof() &&
            host_->waitFor("asks to pair", 10, mark))
          return true;
        *why = "no prompt";
        return false;
      }
      case State::admitted:
        if (phone.handshake())
          return true;
        *why = "not admitted";
        return false;
    }
    return false;
  }

  // The message that shows the connection is still in its state, and its answer.
  bool stillInState(RawPhone& phone, State state, std::string* why) {
    switch (state) {
      // A valid hello must still be answered as if it were the first message of the connection.
      case State::beforeHello: {
        phone.sendHello();
        if (phone.readHostHello())
          return true;
        *why = "a hello after it got no hostHello";
        return false;
      }
      case State::afterHello: {
        // The hellos were exchanged before the row acted, so a good proof is authorized only if
        // the host kept that handshake intact.
        phone.sendProof();
        phone.installKeys();
        Reply r = phone.read();
        if (r.kind == Reply::frame && r.type == uint8_t(MessageType::authorized))
          return true;
        *why = "the proof after it was not authorized";
        return false;
      }
      case State::promptOpen: {
        // A refusal with `denied` shows that the prompt was still open for this very connection,
        // and it also ends the prompt before the next row.
        host_->control({"deny"});
        if (refusalIn(phone.read()) == HandshakeFailureReason::denied)
          return true;
        *why = "denying the prompt after it did not refuse the phone";
        return false;
      }
      case State::admitted: {
        phone.sendSealed(MessageType::ping);
        // Reads past other frames the host may send first. The long limit leaves it time to work
        // through the largest rows before it gets to the ping.
        Reply r = phone.readUntil(MessageType::pong, 30);
        if (r.kind == Reply::frame)
          return true;
        *why = "a ping after it got no pong";
        return false;
      }
    }
    return false;
  }

  // Takes one row through its whole course on a connection of its own: reach the state, act, check
  // the outcome, close, then let the paired phone in. The first step that fails sets `why` and
  // ends the row.
  bool runRow(const Row& row, std::string* why) {
    // A new identity per prompt row, so that the host has to ask; the raw phone is already paired.
    RawPhone phone(row.state == State::promptOpen ? Identity::make("Prompting Phone")
                                                  : rawIdentity_);
    if (!prepare(phone, row.state, why))
      return false;
    row.act(phone);
    switch (row.expect) {
      case Expect::ignored:
        if (!stillInState(phone, row.state, why))
          return false;
        break;
      case Expect::refused: {
        Reply r = phone.read();
        auto reason = refusalIn(r);
        // A reply that is no refusal gives an empty reason, which differs from the row's and fails
        // here too.
        if (reason != row.reason) {
          *why = reason ? "refused with " + std::string(enumName(*reason))
                        : "no refusal (reply kind " + std::to_string(int(r.kind)) + ", type " +
                              std::to_string(r.type) + ")";
          return false;
        }
        // The reason alone is not enough: the host must also close the connection.
        if (!phone.waitClosed()) {
          *why = "not closed after the refusal";
          return false;
        }
        break;
      }
      case Expect::closed:
        if (!phone.waitClosed()) {
          *why = "the host kept the connection open";
          return false;
        }
        break;
      case Expect::waits: {
        // Silence until the time runs out is the expected result.
        Reply r = phone.read(0.5);
        if (r.kind == Reply::closed) {
          *why = "the host closed a frame it must wait for";
          return false;
        }
        break;
      }
      case Expect::answered: {
        Reply r = phone.read();
        if (r.kind != Reply::frame || r.type != uint8_t(row.answer)) {
          *why = "no " + std::string(messageTypeName(row.answer));
          return false;
        }
        break;
      }
    }
    phone.close();
    // Whatever the row did, the paired phone gets in.
    SessionReport after = client_.admit(*host_);
    if (!after.authorized) {
      *why = "the paired phone was not admitted after it: " + after.failure;
      return false;
    }
    return true;
  }

  // Declared before host_, so the host is gone before its directory is.
  ScratchDir dir_;
  std::unique_ptr<HostProcess> host_;
  // The misbehaving phone and the one checked after each row are separate pairings, so harm done
  // to the first does not hide in the second.
  Identity rawIdentity_ = Identity::make("Raw Phone");
  ClientPhone client_{Identity::make("Paired Phone")};
};

// All rows run against the same host process, so damage left by one can show in a later one.
// Failures are collected rather than asserted on the spot, and one run reports each of them.
TEST_F(BadInput, EveryRowGetsItsOutcomeAndThePairedPhoneStillGetsIn) {
  int tried = 0, passed = 0;
  std::vector<std::string> failures;
  for (const Row& row : table()) {
    ++tried;
    std::string why;
    if (runRow(row, &why)) {
      ++passed;
    } else {
      failures.push_back(std::string(stateName(row.state)) + ", " + row.name + ": " + why);
    }
    // Without a host the later rows could not even connect, so the loop stops and names the row at
    // which it died.
    if (!host_->running()) {
      failures.push_back("the host died at: " + row.name);
      break;
    }
  }
  std::printf("rows tried: %d, passed: %d\n", tried, passed);
  for (const std::string& f : failures)
    std::printf("  FAILED %s\n", f.c_str());
  EXPECT_EQ(passed, tried) << "see the FAILED lines; host log:\n" << host_->tail(20);
}

}  // namespace
}  // namespace tavlio::robust
