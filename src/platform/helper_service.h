// The lid-closed mode helper as an installed system service: whether it is there, enabled and
// answering, and the step that asks the user (an administrator) to enable it. Calls of
// registration() may wait briefly on the system's services; requestApproval() returns at once.
// Safe from any one thread at a time.
#pragma once

namespace tavlio {

enum class HelperRegistration {
  notInstalled,   // the service is not on this system
  needsApproval,  // installed, but not enabled (or not answering)
  ready,          // enabled and answering
};

class HelperService {
 public:
  virtual ~HelperService() = default;
  virtual HelperRegistration registration() = 0;
  // Starts the approval: the user is asked (with a password prompt) to enable the service. The
  // outcome shows in later registration() calls.
  virtual void requestApproval() = 0;
};

}  // namespace tavlio
