/*
 * Builds the shared start-up state, generating a temporary identity without a keychain and naming
 * the host "Mac" when no name is available.
 */
#include "server/server_context.h"

#include "platform/host_platform.h"
#include "platform/keychain.h"
#include "server/host_identity.h"

namespace tavlio {
namespace {

SigningKey loadSigningKey(const std::shared_ptr<Keychain>& keychain) {
  if (keychain)
    return loadHostIdentity(*keychain);
  return SigningKey::generate();  // no keychain: an identity for this run only
}

}  // namespace

// Members initialise in declaration order, so deps_ must stay first: the others read it. defaults
// is dereferenced and must not be null.
ServerContext::ServerContext(HostServerDeps d)
    : deps_(std::move(d)),
      identity_(loadSigningKey(deps_.keychain)),
      hostID_(loadHostID(*deps_.defaults)),
      devices_(std::make_shared<PairedDeviceStore>(deps_.defaults)),
      settings_(deps_.defaults) {}

std::string ServerContext::hostName() const {
  std::string name = deps_.platform ? deps_.platform->hostName() : std::string();
  return name.empty() ? "Mac" : name;
}

}  // namespace tavlio
