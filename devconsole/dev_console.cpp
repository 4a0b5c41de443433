#include "devconsole/dev_console.h"

#include <algorithm>
#include <cctype>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/scene_object.h"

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

bool DevConsole::RunCommand(std::string_view line, std::string& error) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(line.find_first_of(" \t\r\n", start), line.size());
    words.emplace_back(line.substr(start, end - start));
    at = end;
  }
  if (words.empty()) {
    error = "No command entered.";
    return false;
  }
  std::shared_ptr<Command> command = GetCommand(words[0]);
  if (!command) {
    error = "Could not find the specified command: \"" + words[0] + "\".";
    return false;
  }
  const size_t given = words.size() - 1;
  if (given != command->Parameters.size()) {
    error = "Invalid number of parameters for " + command->Name + ": expected " +
            std::to_string(command->Parameters.size()) + ", got " + std::to_string(given) + ".";
    return false;
  }
  try {
    if (given == 0 && command->DefaultCallback) {
      command->DefaultCallback();
    } else if (command->callback) {
      std::vector<std::any> args(words.begin() + 1, words.end());
      command->callback(args);
    }
  } catch (const std::exception& e) {
    error = "Command " + command->Name + " failed: " + e.what();
    return false;
  }
  return true;
}

DevConsoleComponent* DevConsole::console() {
  if (console_ == nullptr || !engine::EngineObject::IsAlive(console_)) console_ = DevConsoleComponent::CreateWindow();
  return console_;
}

void DevConsole::Init() { console(); }

void DevConsole::Reset() {
  if (console_ != nullptr && engine::EngineObject::IsAlive(console_))
    engine::EngineObject::DestroyImmediate(console_->sceneObject());
  console_ = nullptr;
  commands_.clear();
  onConsoleEnabled_.Clear();
  onConsoleDisabled_.Clear();
  onConsoleOpened_.Clear();
  onConsoleClosed_.Clear();
  onConsoleFocused_.Clear();
  onConsoleFocusLost_.Clear();
}

}  // namespace corvend::devconsole
