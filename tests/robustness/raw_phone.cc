/*
 * Speaks the client side of the protocol one step per call, so a test can stop, repeat or alter
 * any step. Outgoing frames are built by frameBytes and written by sendRaw; incoming bytes pass
 * through readExact into read, which the waiting helpers call in a loop. The handshake steps are
 * tied together by stored state: sendHello fills sent_, readHostHello needs it to build
 * transcript_, and installKeys needs that transcript to create the two ciphers. The sealing
 * methods can be used only after that.
 */
#include "raw_phone.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/uuid.h"
#include "protocol/json_codec.h"

namespace tavlio::robust {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as waiting forever. Fractions are cut off,
// so 0.9 ms left counts as 0.
int millisLeft(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms < 0 ? 0 : int(ms);
}

}  // namespace

Identity Identity::make(const std::string& name) {
  return Identity{Uuid::random().string(), name, SigningKey::generate()};
}

RawPhone::~RawPhone() {
  close();
}

// Only the socket is replaced: a remembered hello, transcript and ciphers carry over to the new
// connection.
bool RawPhone::connect(uint16_t port) {
  close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0)
    return false;
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close();
    return false;
  }
  return true;
}

void RawPhone::close() {
  if (fd_ >= 0)
    ::close(fd_);
  // Marks the socket as gone, so a second close, such as the destructor's, does nothing and read
  // reports closed.
  fd_ = -1;
}

bool RawPhone::sendRaw(ByteView bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the data, so the loop goes on from done. MSG_NOSIGNAL turns a
    // connection the host has closed into an error return; a SIGPIPE would by default end the test
    // program.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += size_t(n);
  }
  return true;
}

// The header is five bytes: the type, then the payload length as a 32-bit big-endian number. A
// 3-byte payload gives an 8-byte frame.
Bytes RawPhone::frameBytes(uint8_t type, ByteView payload) {
  Bytes out;
  out.push_back(type);
  putU32BE(out, uint32_t(payload.size()));
  append(out, payload);
  return out;
}

bool RawPhone::sendFrame(uint8_t type, ByteView payload) {
  return sendRaw(frameBytes(type, payload));
}

ClientHandshake RawPhone::hello() const {
  return ClientHandshake{2, identity_.deviceID, identity_.deviceName, identity_.key.publicKey(),
                         ephemeral_.publicKey()};
}

bool RawPhone::sendHello(std::optional<ClientHandshake> hello) {
  ClientHandshake h = hello ? *hello : this->hello();
  if (!sent_)
    sent_ = h;  // the host answers the first hello only
  return sendFrame(uint8_t(MessageType::clientHello), encodeRecord(h));
}

// Takes a single message, so anything else arriving first gives nullopt. The host's hello and the
// transcript are stored only once the signature matches; a failed call leaves the earlier ones in
// place.
std::optional<HostHandshake> RawPhone::readHostHello(double timeoutSeconds) {
  Reply r = read(timeoutSeconds);
  if (r.kind != Reply::frame || r.type != uint8_t(MessageType::hostHello) || !sent_)
    return std::nullopt;
  auto host = decodeRecord<HostHandshake>(r.payload);
  if (!host)
    return std::nullopt;
  Bytes transcript =
      SecureChannel::transcript(*sent_, host->hostID, host->identityKey, host->ephemeralKey);
  if (!verifySignature(host->identityKey, transcript, host->signature))
    return std::nullopt;
  hostHello_ = host;
  transcript_ = std::move(transcript);
  return host;
}

Bytes RawPhone::proofPayload() const {
  // Without a transcript a fixed text is signed instead, so a well-formed proof can be sent even
  // before the host's hello.
  Bytes message = transcript_ ? SecureChannel::proofMessage(*transcript_) : toBytes("none");
  return encodeRecord(ClientProof{identity_.key.sign(message)});
}

bool RawPhone::sendProof() {
  return sendFrame(uint8_t(MessageType::clientProof), proofPayload());
}

bool RawPhone::installKeys() {
  if (!transcript_ || !hostHello_)
    return false;
  auto keys = SecureChannel::sessionKeys(ephemeral_, hostHello_->ephemeralKey, *transcript_);
  if (!keys.ok())
    return false;
  send_.emplace(keys->clientToHost);
  receive_.emplace(keys->hostToClient);
  return true;
}

bool RawPhone::handshake(double timeoutSeconds) {
  // The chain stops at the first step that fails. Keys are installed before the last read so that
  // a sealed answer can be opened.
  if (!sendHello() || !readHostHello(timeoutSeconds) || !sendProof() || !installKeys())
    return false;
  Reply r = read(timeoutSeconds);
  return r.kind == Reply::frame && r.type == uint8_t(MessageType::authorized);
}

// Call after installKeys has succeeded: send_ is empty until then. The inner type travels as the
// first plaintext byte, the same layout read takes apart.
Bytes RawPhone::sealedFrame(uint8_t innerType, ByteView payload) {
  Bytes inner;
  inner.push_back(innerType);
  append(inner, payload);
  auto sealed = send_->seal(inner);
  return frameBytes(uint8_t(MessageType::sealed), *sealed);
}

Bytes RawPhone::sealedPlaintext(ByteView plaintext) {
  auto sealed = send_->seal(plaintext);
  return frameBytes(uint8_t(MessageType::sealed), *sealed);
}

bool RawPhone::sendSealed(MessageType type, ByteView payload) {
  return sendRaw(sealedFrame(uint8_t(type), payload));
}

// One deadline covers all n bytes, however many pieces they arrive in. Bytes taken before a
// timeout are not put back, so the stream may then stand in the middle of a frame.
bool RawPhone::readExact(uint8_t* out, size_t n, double timeoutSeconds, bool* timedOut) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(timeoutSeconds));
  size_t done = 0;
  *timedOut = false;
  while (done < n) {
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, millisLeft(deadline));
    if (ready == 0) {
      *timedOut = true;
      return false;
    }
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    ssize_t got = ::recv(fd_, out + done, n - done, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;  // end of data or reset
    done += size_t(got);
  }
  return true;
}

Reply RawPhone::read(double timeoutSeconds) {
  Reply reply;
  if (fd_ < 0) {
    reply.kind = Reply::closed;
    return reply;
  }
  uint8_t header[5];
  bool timedOut = false;
  if (!readExact(header, 5, timeoutSeconds, &timedOut)) {
    reply.kind = timedOut ? Reply::timeout : Reply::closed;
    return reply;
  }
  uint32_t length = readU32BE(header + 1);
  // Checked before the buffer is allocated, since a 32-bit length could ask for almost 4 GiB. The
  // socket itself stays open although the reply says closed.
  if (length > 67108864) {
    reply.kind = Reply::closed;
    return reply;
  }
  Bytes payload(length);
  // The payload gets a timeout of its own, so one call can last up to twice timeoutSeconds.
  if (length && !readExact(payload.data(), length, timeoutSeconds, &timedOut)) {
    reply.kind = timedOut ? Reply::timeout : Reply::closed;
    return reply;
  }
  reply.kind = Reply::frame;
  reply.type = header[0];
  // Before keys are installed a sealed frame is handed back as it came, with its outer type.
  if (receive_ && header[0] == uint8_t(MessageType::sealed)) {
    auto opened = receive_->open(payload);
    if (!opened.ok() || opened->empty()) {
      reply.kind = Reply::closed;  // the host never sends such a frame
      return reply;
    }
    reply.type = (*opened)[0];
    reply.payload.assign(opened->begin() + 1, opened->end());
    return reply;
  }
  reply.payload = std::move(payload);
  return reply;
}

Reply RawPhone::readUntil(MessageType type, double timeoutSeconds) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(timeoutSeconds));
  for (;;) {
    // Each read gets what is left of the shared deadline. At zero it can still take bytes that are
    // already waiting.
    Reply r = read(millisLeft(deadline) / 1000.0);
    if (r.kind != Reply::frame || r.type == uint8_t(type))
      return r;
  }
}

bool RawPhone::waitClosed(double timeoutSeconds) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(timeoutSeconds));
  for (;;) {
    Reply r = read(millisLeft(deadline) / 1000.0);
    // Also reached when there is no socket, on a reset, or when read rejects a frame.
    if (r.kind == Reply::closed)
      return true;
    if (r.kind == Reply::timeout)
      return false;
  }
}

std::optional<HandshakeFailureReason> refusalIn(const Reply& reply) {
  if (reply.kind != Reply::frame || reply.type != uint8_t(MessageType::handshakeFailed))
    return std::nullopt;
  auto failure = decodeRecord<HandshakeFailure>(reply.payload);
  if (!failure)
    return std::nullopt;
  return failure->reason;
}

}  // namespace tavlio::robust
