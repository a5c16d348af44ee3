// HelperService for the helper's systemd units: not installed when systemd does not know
// tavlio-helper.socket; installed but not approved until that unit is enabled; ready when it is
// enabled and the helper answers on its socket. The approval runs
//   pkexec systemctl enable --now tavlio-helper.socket
// in the background: polkit asks the user for an administrator's password. The unit name and
// the programs are fixed; nothing from outside goes into the command.
#pragma once

#include <memory>
#include <string>

#include "platform/helper_service.h"
#include "platform/lid_helper.h"

namespace tavlio {

class SystemdHelperService : public HelperService {
 public:
  static constexpr const char* kUnit = "tavlio-helper.socket";

  // helper: the client that tells whether the helper answers.
  explicit SystemdHelperService(std::shared_ptr<LidHelper> helper);

  HelperRegistration registration() override;
  void requestApproval() override;

 private:
  std::shared_ptr<LidHelper> helper_;
};

// The unit file state systemd reports ("enabled", "disabled", ...), or empty when systemd (or
// the unit) is not there. System bus, at most 2 s.
std::string helperUnitFileState();
// Whether a unit file state counts as enabled.
bool unitFileStateIsEnabled(const std::string& state);

}  // namespace tavlio
