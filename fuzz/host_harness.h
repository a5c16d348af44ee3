// A HostServer on the simulated platform and virtual time, and scripted phones that talk to it
// over SimLinks, for the handshake and dispatch fuzz targets. Single-threaded: everything runs on
// the scheduler's queues from the target's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sim_scheduler.h"
#include "base/wall_clock.h"
#include "platform/sim/sim_desktop_environment.h"
#include "protocol/framed_connection.h"
#include "protocol/json_codec.h"
#include "protocol/secure_channel.h"
#include "server/host_server.h"
#include "server/paired_device_store.h"

namespace tavlio::fuzz {

// Reads the fuzz input front to back; past the end every read gives 0.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  Bytes take(size_t n) {
    n = std::min(n, size_ - std::min(pos_, size_));
    Bytes out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }
  // A length byte, then that many bytes.
  Bytes chunk() { return take(byte()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// One phone: a FramedConnection on the phone's queue that answers hostHello with a proof when
// asked to, and records what the host said.
class ScriptedPhone {
 public:
  ScriptedPhone(std::unique_ptr<ByteStream> stream,
                std::shared_ptr<SerialQueue> queue,
                std::string deviceID,
                SigningKey identity)
      : deviceID_(std::move(deviceID)),
        identity_(std::move(identity)),
        ephemeral_(EphemeralKey::generate()),
        connection_(std::make_shared<FramedConnection>(std::move(stream), queue)) {
    connection_->onMessage = [this](MessageType type, Bytes payload) { received(type, payload); };
    connection_->onClose = [this](std::optional<StreamError>) { closed_ = true; };
    connection_->start();
  }
  ~ScriptedPhone() {
    connection_->onMessage = nullptr;
    connection_->onClose = nullptr;
    connection_->close();
  }

  ClientHandshake hello() const {
    return ClientHandshake{2, deviceID_, "Fuzz Phone", identity_.publicKey(),
                           ephemeral_.publicKey()};
  }
  void sendHello() { sendHello(hello()); }
  // Any hello; the phone's transcript is computed over what it sent last.
  void sendHello(const ClientHandshake& hello) {
    if (!sent_)
      sent_ = hello;  // the host keeps the first hello only
    send(MessageType::clientHello, encodeRecord(hello));
  }
  // The right proof for the host's hello (a proof over nothing before one arrived); installs the
  // session ciphers after it, as a phone does.
  void sendProof() {
    if (!transcript_) {
      send(MessageType::clientProof, encodeRecord(ClientProof{identity_.sign(toBytes("none"))}));
      return;
    }
    send(MessageType::clientProof,
         encodeRecord(ClientProof{identity_.sign(SecureChannel::proofMessage(*transcript_))}));
    proofSent_ = true;
    if (!connection_->hasCiphers()) {
      auto keys = SecureChannel::sessionKeys(ephemeral_, hostHello_->ephemeralKey, *transcript_);
      if (keys.ok())
        connection_->installCiphers(FrameCipher(keys->clientToHost),
                                    FrameCipher(keys->hostToClient));
    }
  }
  void send(MessageType type, ByteView payload) { connection_->send(type, payload); }
  void close() { connection_->close(); }
  FramedConnection& connection() { return *connection_; }

  bool closed() const { return closed_; }
  bool proofSent() const { return proofSent_; }
  bool authorized() const { return authorized_; }
  int pongs() const { return pongs_; }
  const std::string& deviceID() const { return deviceID_; }
  const SigningKey& identity() const { return identity_; }

 private:
  void received(MessageType type, const Bytes& payload) {
    if (type == MessageType::hostHello && !hostHello_) {
      auto host = decodeRecord<HostHandshake>(payload);
      if (!host)
        __builtin_trap();  // the host's own hello always decodes
      Bytes transcript = SecureChannel::transcript(sent_.value_or(hello()), host->hostID,
                                                   host->identityKey, host->ephemeralKey);
      if (!verifySignature(host->identityKey, transcript, host->signature))
        __builtin_trap();  // and is signed over the transcript the phone computes
      hostHello_ = std::move(*host);
      transcript_ = std::move(transcript);
    } else if (type == MessageType::authorized) {
      if (!connection_->hasCiphers())
        __builtin_trap();  // authorized only ever travels sealed
      authorized_ = true;
    } else if (type == MessageType::pong) {
      ++pongs_;
    }
  }

  std::string deviceID_;
  SigningKey identity_;
  EphemeralKey ephemeral_;
  std::shared_ptr<FramedConnection> connection_;
  std::optional<ClientHandshake> sent_;
  std::optional<HostHandshake> hostHello_;
  std::optional<Bytes> transcript_;
  bool closed_ = false;
  bool proofSent_ = false;
  bool authorized_ = false;
  int pongs_ = 0;
};

// The host on the simulated desktop environment. `services` and components are optional.
struct SimHost {
  SimScheduler sched;
  std::shared_ptr<SimQueue> queue = sched.makeQueue("kestrow.net");
  std::shared_ptr<SimQueue> mainQueue = sched.makeQueue("main");
  std::shared_ptr<SimQueue> phoneQueue = sched.makeQueue("phone");
  SimDesktopEnvironment desktop;  // the server's platform services; the names below are knobs
  std::shared_ptr<MemoryDefaultsStore>& defaults = desktop.defaults;
  std::shared_ptr<MemoryKeychain>& keychain = desktop.keychainStore;
  std::shared_ptr<FixedWallClock> wallClock = std::make_shared<FixedWallClock>(1.8e9);
  std::shared_ptr<SimListenerFactory>& network = desktop.network;
  std::shared_ptr<SimHostPlatform>& platform = desktop.platform;
  std::shared_ptr<HostServer> server;
  // Every request shown and not withdrawn since; the last one is the open prompt.
  std::optional<PairingRequest> prompt;
  int openPrompts = 0;

  void create(HostServerDeps deps = {}) {
    deps.queue = queue;
    deps.mainQueue = mainQueue;
    deps.defaults = *desktop.defaultsStore();
    deps.keychain = desktop.keychain();
    deps.wallClock = wallClock;
    deps.network = desktop.listenerFactory(queue);
    deps.platform = desktop.hostPlatform();
    server = HostServer::create(std::move(deps));
    server->onPairingRequest = [this](std::optional<PairingRequest> request) {
      if (request) {
        // The server never shows a second prompt while one is open.
        if (prompt)
          __builtin_trap();
        prompt = std::move(request);
      } else {
        prompt.reset();
      }
    };
    server->start(false);
    sched.runUntilIdle();
  }

  std::unique_ptr<ScriptedPhone> connect(std::string deviceID, SigningKey identity) {
    auto c = network->connect(phoneQueue);
    if (!c)
      __builtin_trap();  // the listener is always there
    links.push_back(c->link);
    return std::make_unique<ScriptedPhone>(std::move(c->phoneEnd), phoneQueue, std::move(deviceID),
                                           std::move(identity));
  }

  void storeDevice(const std::string& id, const SigningKey& key) {
    PairedDeviceStore(defaults).upsert(PairedDevice{id, "Stored", key.publicKey(), 50, 100});
  }

  // After anything the script did, a stored phone that does the handshake right gets in.
  void checkStillAvailable(const std::string& id, const SigningKey& key) {
    auto phone = connect(id, key);
    phone->sendHello();
    sched.runUntilIdle();
    phone->sendProof();
    sched.runUntilIdle();
    if (!phone->authorized())
      __builtin_trap();
    phone->send(MessageType::ping, {});
    sched.runUntilIdle();
    if (phone->pongs() != 1)
      __builtin_trap();
    phone.reset();
    sched.runUntilIdle();
  }

  void shutdown() {
    server->stop();
    sched.runUntilIdle();
    server.reset();
    sched.runUntilIdle();
  }

  std::vector<std::shared_ptr<SimLink>> links;
};

// A fixed identity for the stored phone, so runs are repeatable.
inline SigningKey storedPhoneKey() {
  uint8_t raw[32];
  for (int i = 0; i < 32; ++i)
    raw[i] = uint8_t(0x40 + i);
  return *SigningKey::fromRaw(ByteView(raw, 32));
}

}  // namespace tavlio::fuzz
