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
    return DevConsole::AddCommand(Command::Create(c.name, c.aliases, c.help, c.run), c.onlyInDevBuild);
  }
};

}  // namespace

void RegisterDevConsole() {
  static ConsoleService service;
  bridge::BridgeHooks::console = &service;
}

}  // namespace corvend::devconsole
