// PeerLink: the host's side of one WebRTC peer connection with a phone, which always offers and
// opens the data channel. It applies the offer, makes the answer, keeps remote candidates that
// come before the offer is applied, reports its own candidates and an ICE failure, and hands out
// each data channel the phone opens as a DataChannelStream. Lives on the coordinator's queue.
//
// DataChannelStream: one data channel as a ByteStream. A send is cut into messages of at most
// 64 KiB handed to the channel at once; its completion runs once all its bytes have left the
// channel's send buffer (re-checked every 20 ms while any are waiting). Ending the stream ends
// the whole peer connection.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "anywhere/anywhere_error.h"
#include "base/byte_stream.h"
#include "base/serial_queue.h"
#include "platform/webrtc.h"

namespace tavlio {

inline constexpr size_t kDataChannelPiece = 65536;
inline constexpr double kDrainRecheck = 0.02;

class DataChannelStream;

class PeerLink : public std::enable_shared_from_this<PeerLink> {
 public:
  // Null when the stack refuses to make the peer connection.
  static std::shared_ptr<PeerLink> create(PeerConnectionFactory& factory,
                                          const std::vector<IceServer>& servers,
                                          std::shared_ptr<SerialQueue> queue);
  ~PeerLink();

  std::function<void(IceCandidate)> onCandidate;
  std::function<void(std::shared_ptr<DataChannelStream>)> onChannelStream;
  std::function<void()> onFailed;

  // done(answer SDP) or done(nullopt) on any failure; always on the queue.
  void accept(const std::string& offerSdp, std::function<void(std::optional<std::string>)> done);
  void addCandidate(IceCandidate candidate);
  // Once: closes the peer connection. Calls no callback.
  void close();

  bool isClosed() const { return closed_; }
  bool hasRemoteDescription() const { return hasRemoteDescription_; }
  size_t pendingCandidates() const { return pending_.size(); }

 private:
  PeerLink(std::unique_ptr<PeerConnection> connection, std::shared_ptr<SerialQueue> queue);
  void wire();
  void iceState(IceConnectionState state);
  void channelOpened(std::shared_ptr<DataChannel> channel);

  std::shared_ptr<SerialQueue> queue_;
  std::unique_ptr<PeerConnection> connection_;
  std::vector<IceCandidate> pending_;
  bool hasRemoteDescription_ = false;
  bool closed_ = false;
};

class DataChannelStream : public ByteStream,
                          public std::enable_shared_from_this<DataChannelStream> {
 public:
  // Takes over the link's onFailed: an ICE failure under the open channel finishes the stream
  // with timedOut.
  static std::shared_ptr<DataChannelStream> create(std::shared_ptr<DataChannel> channel,
                                                   const std::shared_ptr<PeerLink>& link,
                                                   std::shared_ptr<SerialQueue> queue);
  ~DataChannelStream() override;

  // Set by the coordinator; runs in finish(), before onClose.
  std::function<void()> onFinish;

  bool isRemote() const override { return true; }
  void start() override;
  void send(Bytes data, std::function<void(std::optional<StreamError>)> completion) override;
  void close() override;
  std::string peerDescription() const override { return "data channel"; }

  // Once: fails the waiting sends (with `error`, else unreachable), closes the channel and the
  // link, then onFinish and onClose(error).
  void finish(std::optional<AnywhereError> error);
  bool isFinished() const { return finished_; }

 private:
  DataChannelStream(std::shared_ptr<DataChannel> channel,
                    std::weak_ptr<PeerLink> link,
                    std::shared_ptr<SerialQueue> queue);
  void announceReady();
  void drain();

  struct Waiting {
    uint64_t end;
    std::function<void(std::optional<StreamError>)> completion;
  };
  std::shared_ptr<DataChannel> channel_;
  std::weak_ptr<PeerLink> link_;
  std::shared_ptr<SerialQueue> queue_;
  bool finished_ = false;
  bool announcedReady_ = false;
  bool drainScheduled_ = false;
  uint64_t queuedBytes_ = 0;
  std::deque<Waiting> waiting_;
  WorkHandle drainWork_;
};

}  // namespace tavlio
