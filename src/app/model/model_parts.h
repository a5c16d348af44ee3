// What the application model is built from: the server's dependencies and the platform pieces
// around the program (start at login, the disconnect shortcut, the login session, network and
// wake changes), and the hooks into features that other parts of the host own (power policy,
// lid-closed mode, camera, restart, updates). A missing piece leaves its setting stored but
// without further effect.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "platform/camera.h"
#include "platform/desktop_permissions.h"
#include "platform/global_shortcut.h"
#include "platform/login_item.h"
#include "platform/network_changes.h"
#include "platform/session_activity.h"
#include "server/host_server.h"
#include "server/settings.h"

namespace tavlio {

struct LidControl {
  std::function<bool()> enabled;         // the lid-closed controller's flag
  std::function<void(bool)> setEnabled;  // sets, stores and applies it
  std::function<std::string()> summary;  // one line on what it does now
};

struct HostModelParts {
  std::shared_ptr<SerialQueue> mainQueue;
  std::shared_ptr<SerialQueue> netQueue;
  HostServerDeps server;  // queues are filled in from the two above
  std::shared_ptr<LoginItem> loginItem;
  std::shared_ptr<GlobalShortcut> shortcut;
  std::shared_ptr<SessionActivity> sessionActivity;
  // Network and wake changes; each nudges reach from anywhere. May be null.
  std::shared_ptr<NetworkChanges> networkChanges;
  // The first-run checks; null: the host platform's two checks, the accessibility bus taken as on.
  std::shared_ptr<DesktopPermissions> permissions;
  // Sends files chosen on this computer to the phone; null when the host has no files service.
  std::function<void(std::vector<std::string>)> sendFiles;
  // Applies the stay-available power policy; null: stored only.
  std::function<void(StayAvailable)> applyStayAvailable;
  std::optional<LidControl> lid;
  // Why this user may not open the camera ("" when it may); null: `cameraAccess` answers.
  std::function<std::string()> cameraAccessRefusal;
  // null: from `permissions` when given, else no camera on this computer
  std::function<CameraAccess()> cameraAccess;
  // The person at this computer ends the viewing. Null: this host has no camera.
  std::function<void()> stopCameraViewing;
  // Viewing was switched off: a viewing in progress ends. Null: stopCameraViewing stands in.
  std::function<void()> cameraViewingDisallowed;
  // Arranges a fresh copy that starts once this process has ended. Null: no restart.
  std::function<void()> relaunchAfterExit;
  // Stops the host after a relaunch was arranged (the same path as a stop signal).
  std::function<void()> stop;
  // The test hooks (test-hang) are accepted: set only from the test environment.
  bool testHooks = false;
  std::function<void()> checkForUpdates;  // null: updates are off in this build
  // How often permissions are re-read while polling.
  double permissionPollInterval = 1.0;
};

}  // namespace tavlio
