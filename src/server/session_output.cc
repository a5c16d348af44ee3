/*
 * Gives components a way to send without owning the session. Each send is posted to the server's
 * queue with a weak reference and dropped there if the session has gone, while the skip questions
 * are answered at once on the caller's thread from the live connection's count of pending video
 * frames.
 */
#include "server/session_output.h"

#include "server/live_session.h"

namespace tavlio {
namespace {

// The limits are exceeded, not reached: a screen frame is skipped from 3 pending frames, a camera
// frame from 4.
constexpr int kScreenSkipAbove = 2;
constexpr int kCameraSkipAbove = 3;

class LiveSessionOutput : public SessionOutput {
 public:
  LiveSessionOutput(std::weak_ptr<LiveSession> session, std::shared_ptr<SerialQueue> queue)
      : session_(std::move(session)), queue_(std::move(queue)) {}

  void send(MessageType type, Bytes payload) override {
    // Only saves a pointless hop; the lock() inside the block decides, since the session may end
    // in between.
    if (session_.expired())
      return;
    queue_->async([weak = session_, type, payload = std::move(payload)] {
      if (auto s = weak.lock())
        s->send(type, payload);
    });
  }

  void sendVideoFrame(MessageType type,
                      bool keyframe,
                      std::shared_ptr<const Bytes> accessUnit) override {
    if (session_.expired() || !accessUnit)
      return;
    // The shared pointer travels to the queue, so the frame's bytes are not copied for the hop.
    queue_->async([weak = session_, type, keyframe, unit = std::move(accessUnit)] {
      if (auto s = weak.lock())
        s->sendVideoFrame(type, keyframe, *unit);
    });
  }

  bool shouldSkipScreenFrame() const override { return pendingAbove(kScreenSkipAbove); }
  bool shouldSkipCameraFrame() const override { return pendingAbove(kCameraSkipAbove); }
  std::shared_ptr<FramedConnection> liveConnection() const override {
    auto session = session_.lock();
    return session ? session->liveConnection() : nullptr;
  }

 private:
  // Without a live connection the answer is false, so a producer is not told to skip; its frame is
  // dropped on sending instead.
  bool pendingAbove(int limit) const {
    auto live = liveConnection();
    return live && live->pendingVideoFrames() > limit;
  }

  std::weak_ptr<LiveSession> session_;
  std::shared_ptr<SerialQueue> queue_;
};

}  // namespace

std::shared_ptr<SessionOutput> makeSessionOutput(const std::shared_ptr<LiveSession>& session,
                                                 std::shared_ptr<SerialQueue> queue) {
  return std::make_shared<LiveSessionOutput>(session, std::move(queue));
}

}  // namespace tavlio
