/*
 * Provides the two kinds of MessageLink behind factory functions. One looks up its connection
 * again for each send and passes the completion on to it; the other gives the message to a
 * SessionOutput and queues the completion itself.
 */
#include "services/files/message_link.h"

#include "protocol/framed_connection.h"
#include "session/session_output.h"

namespace tavlio {
namespace {

class ConnectionLink : public MessageLink {
 public:
  explicit ConnectionLink(std::weak_ptr<FramedConnection> connection)
      : connection_(std::move(connection)) {}
  void send(MessageType type, ByteView payload, std::function<void()> completion) override {
    auto connection = connection_.lock();
    // The completion is dropped without running, so a sender that continues from its completions
    // simply stops here.
    if (!connection || connection->isClosed())
      return;
    connection->send(type, payload, std::move(completion));
  }

 private:
  std::weak_ptr<FramedConnection> connection_;
};

class OutputLink : public MessageLink {
 public:
  OutputLink(std::shared_ptr<SessionOutput> output, std::shared_ptr<SerialQueue> queue)
      : output_(std::move(output)), queue_(std::move(queue)) {}
  void send(MessageType type, ByteView payload, std::function<void()> completion) override {
    output_->send(type, Bytes(payload.begin(), payload.end()));
    // Posted, not called directly: a completion that sends the next chunk would otherwise nest one
    // call deeper for each chunk.
    if (completion)
      queue_->async(std::move(completion));
  }

 private:
  std::shared_ptr<SessionOutput> output_;
  std::shared_ptr<SerialQueue> queue_;
};

}  // namespace

std::shared_ptr<MessageLink> makeConnectionLink(
    const std::shared_ptr<FramedConnection>& connection) {
  return std::make_shared<ConnectionLink>(connection);
}

std::shared_ptr<MessageLink> makeOutputLink(std::shared_ptr<SessionOutput> output,
                                            std::shared_ptr<SerialQueue> serverQueue) {
  return std::make_shared<OutputLink>(std::move(output), std::move(serverQueue));
}

}  // namespace tavlio
