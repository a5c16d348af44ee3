// HeadlessHost: the host without a graphical interface. It owns the session server, mirrors its
// status as one line per change on the log (standard error), shows pairing requests there and
// asks on the terminal when there is one, and answers the control commands. Lives on the main
// queue: every method except handleControl() runs there; handleControl() may be called from any
// thread and answers through the main queue.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/control_protocol.h"
#include "app/control_server.h"
#include "base/serial_queue.h"
#include "platform/network_changes.h"
#include "server/host_server.h"

namespace tavlio {

class TerminalPrompt;

class HeadlessHost : public HostControl, public std::enable_shared_from_this<HeadlessHost> {
 public:
  struct Parts {
    std::shared_ptr<SerialQueue> mainQueue;
    std::shared_ptr<SerialQueue> netQueue;
    HostServerDeps server;  // queues are filled in from the two above
    std::FILE* log = stderr;
    // Asks pairing questions on this terminal when set (the host's standard input).
    std::optional<int> terminalFd;
    // Sends files chosen on this computer to the phone; null when the host has no files service.
    std::function<void(std::vector<std::string>)> sendFiles;
    // Lid-closed mode: switches it when given; the line that explains it. Null: none.
    std::function<std::string(std::optional<bool>)> lidMode;
    // The stay-available setting: stored and applied when given; the one in force. Null: none.
    std::function<std::string(std::optional<std::string>)> stayAvailable;
    // Arranges a fresh copy that starts once this process has ended. Null: no restart.
    std::function<void()> relaunchAfterExit;
    // Stops the host after a relaunch was arranged (the same path as a stop signal).
    std::function<void()> stop;
    // The test hooks (test-hang) are accepted: set only from the test environment.
    bool testHooks = false;
    // Network and wake changes; each nudges reach from anywhere. May be null.
    std::shared_ptr<NetworkChanges> networkChanges;
    // The tailnet address, scanned when asked; null: never shown.
    std::function<std::optional<std::string>()> tailnetAddress;
    // Carries out `tavlio camera ...` (the error: why not); null when the host has no camera.
    std::function<Result<void>(CameraControl)> controlCamera;
  };

  static std::shared_ptr<HeadlessHost> create(Parts parts);
  ~HeadlessHost() override;

  void start(bool connectFromAnywhere);
  // Stops the server and calls `done` on the main queue once the session's teardown has
  // finished and the work it posted to the main queue has run (or after a limit of 5 s).
  void shutdown(std::function<void()> done);
  void handleControl(ControlRequest request, ControlServer::Reply reply);
  const std::shared_ptr<HostServer>& server() const { return server_; }

  // HostControl
  HostStatus status() override;
  std::optional<uint16_t> listeningPort() override;
  std::vector<PairedDevice> devices() override;
  std::optional<PendingPairing> pendingPairing() override;
  bool respondToPairing(bool approve) override;
  void removeDevice(const std::string& id) override;
  void endSession() override;
  bool sendFiles(const std::vector<std::string>& paths) override;
  std::optional<std::string> lidMode(std::optional<bool> on) override;
  std::optional<std::string> stayAvailable(std::optional<std::string> mode) override;
  bool relaunch() override;
  bool blockMainQueue(int seconds) override;
  Result<void> controlCamera(CameraControl action) override;
  std::optional<HostServer::AnywhereState> anywhereState() override;
  void setConnectFromAnywhere(bool on) override;
  void nudgeAnywhere() override;
  std::optional<std::string> tailnetAddress() override;

 private:
  explicit HeadlessHost(Parts parts);
  void installCallbacks();
  void statusChanged();
  void pairingChanged(std::optional<PairingRequest> request);
  void terminalAnswer(const Uuid& id, bool approve);
  void discoveryUnavailable(const std::string& reason);
  void say(const std::string& line);

  Parts parts_;
  std::shared_ptr<HostServer> server_;
  std::unique_ptr<TerminalPrompt> prompt_;
  std::optional<PairingRequest> pending_;
  std::string pendingName_;
  bool questionOnScreen_ = false;
  std::string lastStatusLine_;
  std::string lastAnywhereLine_;
  bool saidUndiscoverable_ = false;
  bool stopping_ = false;
};

}  // namespace tavlio
