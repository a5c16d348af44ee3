// HostModel: the one application state of the host. It owns the session server, mirrors its
// state (status, paired devices, the pending pairing request) for the interfaces, holds every
// user setting with its stored key and default, and carries out what a change of one does (store
// it, tell the server, apply the power policy, lid-closed mode, the login item, the camera
// permission, reach from anywhere). Both faces
// of the program use it: the console (status lines, the terminal prompt, the control commands)
// and the desktop interface (tray, panel, prompt, onboarding). Views are told of changes through
// HostModelView. Lives on the main queue: every method runs there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/control_protocol.h"
#include "app/model/model_parts.h"
#include "app/model/tray_icon.h"
#include "base/serial_queue.h"
#include "server/host_server.h"
#include "server/settings.h"

namespace tavlio {

// What a face of the program is told; all on the main queue. Defaults do nothing.
class HostModelView {
 public:
  virtual ~HostModelView() = default;
  // A mirrored field or a setting changed; read the model again.
  virtual void modelChanged() {}
  // A pairing request is waiting (a new one, or one replacing the last: show it again).
  virtual void pairingRequested() {}
  // The request shown last is gone: answered here (approved or not), or withdrawn (the phone gave
  // up, its time ran out, the server stopped).
  virtual void pairingAnswered(const std::string& deviceName, bool approved) {
    (void)deviceName;
    (void)approved;
  }
  virtual void pairingWithdrawn(const std::string& deviceName) { (void)deviceName; }
  // Bring up the panel (the program was started again; true when this view has one) or the
  // onboarding window.
  virtual bool showPanel() { return false; }
  virtual void showOnboarding() {}
  // A line for the user about something that did not work as asked.
  virtual void notice(const std::string& text) { (void)text; }
};

class HostModel : public HostControl, public std::enable_shared_from_this<HostModel> {
 public:
  static std::shared_ptr<HostModel> create(HostModelParts parts);
  ~HostModel() override;

  void addView(HostModelView* view);
  void removeView(HostModelView* view);

  // The start-up sequence: starts the server (with "connectFromAnywhere"), offers the login item
  // on the first launch, applies the stay-available policy, takes the disconnect shortcut,
  // watches the login session and the network (each change nudges reach from anywhere), and
  // asks for onboarding when a permission is missing.
  void start();
  // Stops the server; `done` runs on the main queue once the session's teardown has finished
  // and what it posted there has run (or after 5 s).
  void shutdown(std::function<void()> done);
  bool stopping() const { return stopping_; }
  const std::shared_ptr<HostServer>& server() const { return server_; }

  // Mirrored from the server and the platform.
  // The status as last mirrored (status() asks the server now).
  const HostStatus& shownStatus() const { return status_; }
  const std::vector<PairedDevice>& pairedDevices() const { return devices_; }
  bool hasScreenRecording() const { return hasScreenRecording_; }
  bool hasAccessibility() const { return hasAccessibility_; }
  // The accessibility bus (pointer and text focus) and the camera device, for the first-run steps.
  bool accessibilityBus() const { return accessibilityBus_; }
  bool cameraAvailable() const { return cameraAvailable_; }
  // A permission the host needs is missing (the panel's setup row, onboarding at start).
  bool needsSetup() const {
    return !hasScreenRecording_ || !hasAccessibility_ || !accessibilityBus_;
  }
  const std::optional<PairingRequest>& pairingRequest() const { return pairing_; }
  // Reach from anywhere as last mirrored; available when the host has the rendezvous client.
  bool anywhereAvailable() const { return bool(parts_.server.web); }
  bool isOnlineAnywhere() const { return anywhere_.enabled && anywhere_.online; }
  const HostServer::AnywhereState& shownAnywhere() const { return anywhere_; }
  const std::optional<std::string>& cameraViewer() const { return cameraViewer_; }
  // As last scanned (tailnetAddress() scans now).
  const std::optional<std::string>& shownTailnetAddress() const { return tailnet_; }
  TrayIcon trayIcon() const { return trayIconFor(status_, cameraViewer_); }
  bool updatesAvailable() const { return bool(parts_.checkForUpdates); }

  // Settings: each read gives the field, each set carries out its effect.
  bool acceptNewDevices() const { return acceptNewDevices_; }
  void setAcceptNewDevices(bool value);
  LockPolicy lockPolicy() const { return lockPolicy_; }
  void setLockPolicy(LockPolicy value);
  bool silenceMac() const { return silenceMac_; }
  void setSilenceMac(bool value);
  bool connectFromAnywhere() const { return connectFromAnywhere_; }
  // Stores it and switches the coordinator (HostControl too).
  void setConnectFromAnywhere(bool value) override;
  StayAvailable stayAvailable() const { return stayAvailable_; }
  void setStayAvailable(StayAvailable value);
  bool lidClosedMode() const { return lidClosedMode_; }
  // The lid-closed controller's one line, or what stands in without one.
  std::string lidSummary() const;
  bool hasLidControl() const { return parts_.lid.has_value(); }
  void setLidClosedMode(bool value);
  bool allowCameraViewing() const { return allowCameraViewing_; }
  void setAllowCameraViewing(bool value);
  bool notifyOnConnect() const { return notifyOnConnect_; }
  void setNotifyOnConnect(bool value);
  bool openAtLogin() const { return openAtLogin_; }
  void setOpenAtLogin(bool value);

  // Copies the server's state, re-reads the permissions and the tailnet address.
  void refresh();
  // Re-reads the permissions every second while on (the panel and onboarding while shown).
  void setPermissionPolling(bool on);
  // Answers the request shown under `requestId`; nothing when it is no longer the pending one.
  bool answerPairing(const std::string& requestId, bool approve);
  // The disconnect shortcut was pressed: ends a live session.
  void disconnectShortcutPressed();
  // The login session became (in)active.
  void sessionActiveChanged(bool active);
  void checkForUpdates();
  // Tells the views a line for the user (the update check's findings).
  void tellUser(const std::string& text);
  // Stops the camera viewing in progress (the panel's Stop).
  void stopCameraViewing();
  bool hasCamera() const { return bool(parts_.stopCameraViewing); }
  // Switches the accessibility bus on; false when that failed (a notice says so).
  bool enableAccessibilityBus();
  // Asks the views to show the panel (the control command "show"); false when none has one.
  bool showPanel();
  // Who watches the camera now (the camera feature reports it); none when nobody.
  void setCameraViewer(std::optional<std::string> viewer);

  // HostControl (the control commands and the interface alike)
  HostStatus status() override { return server_->status(); }
  std::optional<uint16_t> listeningPort() override;
  std::vector<PairedDevice> devices() override;
  std::optional<PendingPairing> pendingPairing() override;
  bool respondToPairing(bool approve) override;
  void removeDevice(const std::string& id) override;
  void endSession() override;
  bool sendFiles(const std::vector<std::string>& paths) override;
  bool openPanel() override;
  std::optional<std::string> lidMode(std::optional<bool> on) override;
  std::optional<std::string> stayAvailable(std::optional<std::string> mode) override;
  bool relaunch() override;
  bool blockMainQueue(int seconds) override;
  Result<void> controlCamera(CameraControl action) override;
  std::optional<HostServer::AnywhereState> anywhereState() override;
  void nudgeAnywhere() override;
  std::optional<std::string> tailnetAddress() override;

  // The texts the phone is given and the user reads.
  static constexpr const char* kUserSwitchedReason =
      "Someone switched users on your Mac, so the session ended.";

 private:
  explicit HostModel(HostModelParts parts);
  void installCallbacks();
  // Copies the server's state (status, devices, reach from anywhere) and tells the views.
  void serverChanged();
  void pairingChanged(std::optional<PairingRequest> request);
  void applyOpenAtLogin(bool retried = false);
  void pollPermissions();
  bool readPermissions();
  template <typename Fn>
  void each(Fn fn);
  void changed();
  void tell(const std::string& text);

  HostModelParts parts_;
  Settings settings_;
  std::shared_ptr<HostServer> server_;
  std::vector<HostModelView*> views_;

  HostStatus status_ = StatusStarting{};
  std::vector<PairedDevice> devices_;
  bool hasScreenRecording_ = false;
  bool hasAccessibility_ = false;
  bool accessibilityBus_ = false;
  bool cameraAvailable_ = false;
  std::optional<PairingRequest> pairing_;
  std::string pairingName_;  // pairing_'s name, made safe for display
  bool acceptNewDevices_ = true;
  LockPolicy lockPolicy_ = LockPolicy::whenAway;
  bool silenceMac_ = true;
  bool connectFromAnywhere_ = true;
  StayAvailable stayAvailable_ = StayAvailable::onPower;
  bool lidClosedMode_ = false;
  std::optional<std::string> cameraViewer_;
  std::optional<std::string> tailnet_;
  HostServer::AnywhereState anywhere_;
  bool allowCameraViewing_ = false;
  bool notifyOnConnect_ = true;
  bool openAtLogin_ = false;
  bool polling_ = false;
  int pollGeneration_ = 0;
  bool stopping_ = false;
};

}  // namespace tavlio
