#include "platform/linux/keychain/linux_keychain.h"

#include "platform/linux/keychain/file_keychain.h"
#include "platform/linux/keychain/secret_service_keychain.h"

namespace tavlio {

std::unique_ptr<Keychain> makeLinuxKeychain(std::optional<std::string> directory) {
  if (directory)
    return std::make_unique<FileKeychain>(std::move(*directory));
  if (auto service = SecretServiceKeychain::create())
    return service;
  return std::make_unique<FileKeychain>(FileKeychain::defaultDirectory());
}

}  // namespace tavlio
