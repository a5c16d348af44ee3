// WebRTC peer connections with data channels. Both sides of a link use the same contract: the
// host answers an offer; the phone creates a channel and makes the offer. Every callback runs
// on the queue the peer connection was made with; a realisation captures the arguments on its
// own threads and hands them over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/serial_queue.h"

namespace tavlio {

struct IceServer {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;
  bool operator==(const IceServer&) const = default;
};

struct IceCandidate {
  std::string sdp;  // the candidate line, "candidate:..." (without "a=")
  std::optional<std::string> sdpMid;
  int sdpMLineIndex = 0;
  bool operator==(const IceCandidate&) const = default;
};

enum class IceConnectionState { fresh, checking, connected, completed, failed, disconnected, closed };
enum class DataChannelState { connecting, open, closing, closed };

class DataChannel {
 public:
  virtual ~DataChannel() = default;
  // Each a state the channel moved to.
  std::function<void(DataChannelState)> onState;
  // Each message, binary and text alike, as bytes.
  std::function<void(Bytes)> onMessage;
  // The buffered amount went down (not necessarily reported for every change).
  std::function<void()> onBufferedAmountLow;

  virtual DataChannelState state() const = 0;
  // Bytes handed to send() that have not left the channel's send buffer yet.
  virtual uint64_t bufferedAmount() const = 0;
  // Queues one binary message; false when the channel refuses it (not open, too large).
  virtual bool send(ByteView message) = 0;
  // Closes the channel; no callback runs afterwards.
  virtual void close() = 0;
};

enum class SdpKind { offer, answer };

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;
  std::function<void(IceCandidate)> onLocalCandidate;
  std::function<void(IceConnectionState)> onIceState;
  // A data channel the other side opened, now open.
  std::function<void(std::shared_ptr<DataChannel>)> onDataChannel;

  // done(true) once applied, done(false) when the description is refused.
  virtual void setRemoteDescription(SdpKind kind,
                                    const std::string& sdp,
                                    std::function<void(bool)> done) = 0;
  // The local description made for the remote offer (answer) or for a new negotiation (offer):
  // done(sdp) once it is set as the local description, done(nullopt) on failure.
  virtual void createAnswer(std::function<void(std::optional<std::string>)> done) = 0;
  virtual void createOffer(std::function<void(std::optional<std::string>)> done) = 0;
  virtual void addIceCandidate(const IceCandidate& candidate) = 0;
  // A reliable, ordered channel made by this side (the offering side, before createOffer()).
  virtual std::shared_ptr<DataChannel> createDataChannel(const std::string& label) = 0;
  // Ends the connection and its channels; no callback runs afterwards. Idempotent.
  virtual void close() = 0;
};

class PeerConnectionFactory {
 public:
  virtual ~PeerConnectionFactory() = default;
  // Null when the stack refuses to make a peer connection.
  virtual std::unique_ptr<PeerConnection> create(const std::vector<IceServer>& servers,
                                                 std::shared_ptr<SerialQueue> queue) = 0;
};

}  // namespace tavlio
