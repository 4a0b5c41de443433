#pragma once

// One developer-console command: a lower-case name, aliases, a help text, typed
// parameters and a callback. Registration fixes the name and the aliases in place.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvend::devconsole {

struct Parameter {
  std::string FriendlyTypeName;
  std::string Name;
  std::string HelpText;

  static Parameter Create(std::string name, std::string helpText) {
    return Parameter{{}, std::move(name), std::move(helpText)};
  }
  std::string ToString() const { return "(" + FriendlyTypeName + ")" + Name; }
  std::string ToFormattedString() const { return "<i>(" + FriendlyTypeName + ")</i><b>" + Name + "</b>"; }
};

class Command {
 public:
  using Callback = std::function<void(const std::vector<std::any>&)>;

  // A command without parameters; `aliases` is split at every ",".
  static std::shared_ptr<Command> Create(std::string name, std::string_view aliases, std::string helpText,
                                         std::function<void()> callback);

  std::string Name;
  std::string HelpText;
  bool IsCustomCommand = false;
  // Exactly one empty entry when the command has no alias.
  std::vector<std::string> Aliases;
  std::vector<Parameter> Parameters;
  Callback callback;
  std::function<void()> DefaultCallback;

  const std::vector<std::string>& GetAliases() const { return Aliases; }
  const std::vector<Parameter>& GetParameters() const { return Parameters; }
  void SetAsCustomCommand() { IsCustomCommand = true; }
  std::string ToString() const { return Name; }
  std::string GetFormattedName() const { return "<b>" + Name + "</b>"; }
  std::string ToFormattedString() const;

  // Without white space, lower case.
  void FixName();
  // Each alias fixed like the name; empty ones dropped; none left gives one empty entry.
  void FixAliases();
  // Some non-empty entry of `list`, lower-cased, is one of this command's aliases.
  bool HasAlias(const std::vector<std::string>& list) const;
};

}  // namespace corvend::devconsole
