// HeadlessHost: the host's console face. It owns the application model (model/host_model.h) and
// is its view on the log (standard error): one line per status change and per change of reach
// from anywhere, the pairing requests (asked on the terminal when there is one) and their
// answers, and the notices. The control commands are answered by the model. The desktop
// interface, when there is one, is a second view of the same model. Lives on the main queue:
// every method except handleControl() runs there; handleControl() may be called from any thread
// and answers through the main queue.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/control_protocol.h"
#include "app/control_server.h"
#include "app/model/host_model.h"
#include "base/serial_queue.h"
#include "server/host_server.h"

namespace tavlio {

class TerminalPrompt;

class HeadlessHost : public HostModelView, public std::enable_shared_from_this<HeadlessHost> {
 public:
  struct Parts : HostModelParts {
    std::FILE* log = stderr;
    // Asks pairing questions on this terminal when set (the host's standard input).
    std::optional<int> terminalFd;
  };

  static std::shared_ptr<HeadlessHost> create(Parts parts);
  ~HeadlessHost() override;

  // The start-up sequence (HostModel::start); the argument is kept for callers that read the
  // setting themselves, the model reads it from the store.
  void start(bool connectFromAnywhere = true);
  // Stops the server and calls `done` on the main queue once the session's teardown has
  // finished and the work it posted to the main queue has run (or after a limit of 5 s).
  void shutdown(std::function<void()> done);
  void handleControl(ControlRequest request, ControlServer::Reply reply);
  const std::shared_ptr<HostServer>& server() const { return model_->server(); }
  const std::shared_ptr<HostModel>& model() const { return model_; }

  // HostModelView
  void modelChanged() override;
  void pairingRequested() override;
  void pairingAnswered(const std::string& deviceName, bool approved) override;
  void pairingWithdrawn(const std::string& deviceName) override;
  void notice(const std::string& text) override;

 private:
  explicit HeadlessHost(Parts parts);
  void terminalAnswer(const std::string& requestId, bool approve);
  void discoveryUnavailable(const std::string& reason);
  void say(const std::string& line);

  std::FILE* log_;
  std::shared_ptr<SerialQueue> mainQueue_;
  std::shared_ptr<HostModel> model_;
  std::unique_ptr<TerminalPrompt> prompt_;
  bool questionOnScreen_ = false;
  std::string lastStatusLine_;
  std::string lastAnywhereLine_;
  bool saidUndiscoverable_ = false;
};

}  // namespace tavlio
