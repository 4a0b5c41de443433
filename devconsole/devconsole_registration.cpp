#include "devconsole/devconsole_registration.h"

#include "bridge/bridge_hooks.h"
#include "devconsole/dev_console.h"

namespace corvend::devconsole {

namespace {

class ConsoleService final : public bridge::IDevConsole {
 public:
  void Enable() override { DevConsole::EnableConsole(); }
  void Open() override { DevConsole::OpenConsole(); }
  bool AddCommand(const bridge::ConsoleCommand& c) override {
    std::shared_ptr<Command> command = Command::Create(c.name, c.aliases, c.help, c.run);
    if (c.parameter) {
      command->Parameters.push_back(Parameter{c.parameter->typeName, c.parameter->name, c.parameter->help});
      command->callback = [runWith = c.runWith](const std::vector<std::any>& args) {
        if (runWith && !args.empty()) runWith(std::any_cast<std::string>(args[0]));
      };
      command->DefaultCallback = c.run;
    }
    return DevConsole::AddCommand(std::move(command), c.onlyInDevBuild);
  }
};

}  // namespace

void RegisterDevConsole() {
  static ConsoleService service;
  bridge::BridgeHooks::console = &service;
}

}  // namespace corvend::devconsole
