#include "devconsole/dev_console.h"

#include <algorithm>
#include <cctype>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"

namespace corvend::devconsole {

bool DevConsole::AddCommand(std::shared_ptr<Command> command, bool onlyInDevBuild) {
  if (!command) throw std::invalid_argument("command");
  if (onlyInDevBuild && !engine::Debug::isDebugBuild()) return false;
  command->FixName();
  command->FixAliases();
  if (command->Name.empty()) return false;
  for (const auto& c : commands_) {
    if (c->Name == command->Name) return false;
    if (command->HasAlias(c->Aliases)) return false;
  }
  command->SetAsCustomCommand();
  commands_.push_back(std::move(command));
  return true;
}

std::shared_ptr<Command> DevConsole::GetCommand(std::string_view name) {
  std::string lower(name);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const auto& c : commands_)
    if (c->Name == lower) return c;
  for (const auto& c : commands_)
    if (c->HasAlias({std::string(name)})) return c;
  return nullptr;
}

void DevConsole::EnableConsole() {
  if (logToken_ == 0)
    logToken_ = engine::Application::logMessageReceived().Add(
        [](const std::string& message, const std::string&, engine::LogType) { clientLog_.push_back(message); });
  clientLog_.clear();
  serverLog_.clear();
  enabled_ = true;
  onConsoleEnabled_.Raise();
}

void DevConsole::DisableConsole() {
  CloseConsole();
  if (logToken_ != 0) engine::Application::logMessageReceived().Remove(logToken_);
  logToken_ = 0;
  enabled_ = false;
}

void DevConsole::OpenConsole() {
  if (!enabled_ || open_) return;
  open_ = true;
  openedBefore_ = true;
  onConsoleOpened_.Raise();
}

void DevConsole::CloseConsole() { open_ = false; }

void DevConsole::Reset() {
  DisableConsole();
  commands_.clear();
  clientLog_.clear();
  serverLog_.clear();
  openedBefore_ = false;
  onConsoleEnabled_.Clear();
  onConsoleOpened_.Clear();
}

}  // namespace corvend::devconsole
