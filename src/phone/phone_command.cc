#include "phone/phone_command.h"

#include <algorithm>

namespace tavlio {
namespace {

std::vector<PhoneCommand>& registry() {
  static std::vector<PhoneCommand> commands;
  return commands;
}

}  // namespace

PhoneCommand::Registration::Registration(PhoneCommand command) {
  auto& commands = registry();
  commands.push_back(std::move(command));
  std::sort(commands.begin(), commands.end(),
            [](const PhoneCommand& a, const PhoneCommand& b) { return a.name < b.name; });
}

const std::vector<PhoneCommand>& PhoneCommand::all() {
  return registry();
}

const PhoneCommand* PhoneCommand::find(const std::string& name) {
  for (const auto& c : registry())
    if (c.name == name)
      return &c;
  return nullptr;
}

}  // namespace tavlio
