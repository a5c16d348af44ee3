// helper_service_probe [answers]: prints the lid-closed mode helper's registration as systemd
// on the system bus reports it ("notInstalled", "needsApproval" or "ready"). With "answers" the
// helper is taken to answer on its socket (version 1); without, it does not answer.
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/linux/helper/systemd_helper_service.h"

namespace {

class FixedHelper : public tavlio::LidHelper {
 public:
  explicit FixedHelper(bool answers) : answers_(answers) {}
  std::optional<bool> setLidClosedMode(bool) override { return std::nullopt; }
  bool stillWanted() override { return answers_; }
  std::optional<int> version() override { return answers_ ? std::optional<int>(1) : std::nullopt; }

 private:
  bool answers_;
};

}  // namespace

int main(int argc, char** argv) {
  bool answers = argc > 1 && std::strcmp(argv[1], "answers") == 0;
  tavlio::SystemdHelperService service(std::make_shared<FixedHelper>(answers));
  switch (service.registration()) {
    case tavlio::HelperRegistration::notInstalled:
      std::puts("notInstalled");
      break;
    case tavlio::HelperRegistration::needsApproval:
      std::puts("needsApproval");
      break;
    case tavlio::HelperRegistration::ready:
      std::puts("ready");
      break;
  }
  return 0;
}
