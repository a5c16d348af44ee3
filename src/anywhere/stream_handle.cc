/*
 * Gives a single owner a ByteStream that passes calls and events through to a stream others may
 * share. The handle occupies the inner stream's three callbacks, which capture a bare pointer to
 * it, so its destructor clears them before closing the stream.
 */
#include "anywhere/stream_handle.h"

namespace tavlio {
namespace {

class StreamHandle : public ByteStream {
 public:
  explicit StreamHandle(std::shared_ptr<ByteStream> inner) : inner_(std::move(inner)) {
    inner_->onReady = [this] {
      if (onReady)
        onReady();
    };
    inner_->onData = [this](Bytes data) {
      if (onData)
        onData(std::move(data));
    };
    inner_->onClose = [this](std::optional<StreamError> error) {
      // The local keeps the function alive during the call, even if it assigns a new onClose.
      if (auto c = std::move(onClose))
        c(std::move(error));
    };
  }
  ~StreamHandle() override {
    inner_->onReady = nullptr;
    inner_->onData = nullptr;
    inner_->onClose = nullptr;
    inner_->close();
  }
  bool isRemote() const override { return inner_->isRemote(); }
  void start() override { inner_->start(); }
  void send(Bytes data, std::function<void(std::optional<StreamError>)> completion) override {
    inner_->send(std::move(data), std::move(completion));
  }
  void close() override { inner_->close(); }
  std::string peerDescription() const override { return inner_->peerDescription(); }

 private:
  std::shared_ptr<ByteStream> inner_;
};

}  // namespace

std::unique_ptr<ByteStream> makeStreamHandle(std::shared_ptr<ByteStream> stream) {
  return std::make_unique<StreamHandle>(std::move(stream));
}

}  // namespace tavlio
