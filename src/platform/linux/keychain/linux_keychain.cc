#include "platform/linux/keychain/linux_keychain.h"

#include "platform/linux/keychain/file_keychain.h"
#include "platform/linux/keychain/secret_service_keychain.h"

namespace tavlio {
namespace {

// The private file and the desktop's secret store together. An item is looked for in both, so
// one made in the file while the secret store was away is still found when it is back (and the
// other way round); a secret store that runs but cannot be used now is "cannot be read", never
// "absent". New items go to the secret store when it is usable.
class DesktopKeychain : public Keychain {
 public:
  DesktopKeychain(std::unique_ptr<Keychain> service,
                  std::string serviceProblem,
                  std::string fileDirectory)
      : service_(std::move(service)),
        serviceProblem_(std::move(serviceProblem)),
        file_(std::move(fileDirectory)) {}

  Result<std::optional<Bytes>> lookup(std::string_view service, std::string_view account) override {
    // Found in either is found; otherwise a store that cannot be read makes it unknown.
    auto inFile = file_.lookup(service, account);
    if (inFile && *inFile)
      return inFile;
    Result<std::optional<Bytes>> inService = std::optional<Bytes>();
    if (service_)
      inService = service_->lookup(service, account);
    else if (!serviceProblem_.empty())
      inService = unexpected(serviceProblem_);
    if (inService && *inService)
      return inService;
    if (!inFile)
      return inFile;
    return inService;
  }

  bool remove(std::string_view service, std::string_view account) override {
    if (!serviceProblem_.empty())
      return false;
    bool removed = file_.remove(service, account);
    if (service_ && service_->remove(service, account))
      removed = true;
    return removed;
  }

  bool add(std::string_view service, std::string_view account, ByteView value) override {
    if (!serviceProblem_.empty())
      return false;
    if (service_)
      return service_->add(service, account, value);
    return file_.add(service, account, value);
  }

 private:
  std::unique_ptr<Keychain> service_;
  std::string serviceProblem_;
  FileKeychain file_;
};

}  // namespace

std::unique_ptr<Keychain> makeDesktopKeychain(std::unique_ptr<Keychain> secretStore,
                                              std::string problem,
                                              std::string fileDirectory) {
  return std::make_unique<DesktopKeychain>(std::move(secretStore), std::move(problem),
                                           std::move(fileDirectory));
}

std::unique_ptr<Keychain> makeLinuxKeychain(std::optional<std::string> directory) {
  if (directory)
    return std::make_unique<FileKeychain>(std::move(*directory));
  std::string problem;
  std::unique_ptr<Keychain> service = SecretServiceKeychain::create(&problem);
  return makeDesktopKeychain(std::move(service), std::move(problem),
                             FileKeychain::defaultDirectory());
}

}  // namespace tavlio
