#pragma once

// Console commands and tracked stats that modules declare next to a static function or
// a static value. Each declaration adds one entry to a table at start-up; the console
// turns the table into commands and stats when it is made.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devconsole/command.h"

namespace corvend::devconsole {

struct DevConsoleCommandAttribute {
  std::string Name;
  std::vector<std::string> Aliases;
  std::string HelpText;
  std::vector<std::string> ParameterHelpText;
  bool OnlyInDevBuild = false;
};

struct DevConsoleTrackedStatAttribute {
  std::string Name;  // empty: the member's name
  bool StartEnabled = true;
};

struct DeclaredCommand {
  DevConsoleCommandAttribute attribute;
  std::function<std::shared_ptr<Command>()> make;
};

struct DeclaredStat {
  DevConsoleTrackedStatAttribute attribute;
  std::string memberName;
  std::string typeName;
  std::function<std::any()> read;
};

class DevConsoleDeclarations {
 public:
  static std::vector<DeclaredCommand>& Commands() {
    static std::vector<DeclaredCommand> table;
    return table;
  }
  static std::vector<DeclaredStat>& Stats() {
    static std::vector<DeclaredStat> table;
    return table;
  }
};

namespace detail {

std::vector<std::string> SplitList(std::string_view text);

template <class... A, size_t... I>
std::shared_ptr<Command> CommandOf(const DevConsoleCommandAttribute& a, const std::vector<std::string>& names,
                                   void (*fn)(A...), std::index_sequence<I...>) {
  auto c = Command::Create(a.Name, "", a.HelpText, nullptr);
  c->Aliases = a.Aliases.empty() ? std::vector<std::string>{""} : a.Aliases;
  auto nameOf = [&](size_t i) { return i < names.size() ? names[i] : "arg" + std::to_string(i); };
  auto helpOf = [&](size_t i) { return i < a.ParameterHelpText.size() ? a.ParameterHelpText[i] : std::string(); };
  (c->Parameters.push_back(Parameter::Create(nameOf(I), helpOf(I)).template SetType<std::remove_cvref_t<A>>()),
   ...);
  c->callback = [fn](const std::vector<std::any>& args) {
    if (args.size() != sizeof...(A)) throw std::invalid_argument("argument count");
    fn(ArgAs<std::remove_cvref_t<A>>(args[I])...);
  };
  return c;
}

// A command from a declaration and its static function (returning nothing); the
// function's parameters are named by `parameterNames` (comma-separated).
template <class... A>
std::shared_ptr<Command> CommandOf(const DevConsoleCommandAttribute& a, std::string_view parameterNames,
                                   void (*fn)(A...)) {
  return CommandOf(a, SplitList(parameterNames), fn, std::index_sequence_for<A...>{});
}

struct CommandDeclarer {
  template <class... A>
  CommandDeclarer(DevConsoleCommandAttribute a, std::string_view parameterNames, void (*fn)(A...)) {
    std::string names(parameterNames);
    DevConsoleDeclarations::Commands().push_back(
        {a, [a, names, fn] { return CommandOf(a, std::string_view(names), fn); }});
  }
};

struct StatDeclarer {
  StatDeclarer(DevConsoleTrackedStatAttribute a, std::string member, std::string typeName,
               std::function<std::any()> read) {
    const size_t colon = member.rfind("::");
    if (colon != std::string::npos) member.erase(0, colon + 2);
    DevConsoleDeclarations::Stats().push_back({std::move(a), std::move(member), std::move(typeName), std::move(read)});
  }
};

}  // namespace detail

#define CORVEND_DEVCONSOLE_CAT2(a, b) a##b
#define CORVEND_DEVCONSOLE_CAT(a, b) CORVEND_DEVCONSOLE_CAT2(a, b)

// Declares `fn` (a static function) a console command: name, comma-separated aliases,
// help text, whether only development builds get it, the parameter names and then one
// help text per parameter.
#define CORVEND_DEVCONSOLE_COMMAND(fn, name, aliases, help, onlyInDevBuild, parameterNames, ...)              \
  static const ::corvend::devconsole::detail::CommandDeclarer CORVEND_DEVCONSOLE_CAT(devconsoleCommand_,    \
                                                                                    __LINE__)(             \
      ::corvend::devconsole::DevConsoleCommandAttribute{                                                    \
          name, ::corvend::devconsole::detail::SplitList(aliases), help, {__VA_ARGS__}, onlyInDevBuild},    \
      parameterNames, &fn)

// Declares a static field or property (any expression readable at run time, `member`
// naming it) a tracked stat; an empty `name` takes the member's.
#define CORVEND_DEVCONSOLE_TRACKED_STAT(member, name, startEnabled)                                          \
  static const ::corvend::devconsole::detail::StatDeclarer CORVEND_DEVCONSOLE_CAT(devconsoleStat_, __LINE__)( \
      ::corvend::devconsole::DevConsoleTrackedStatAttribute{name, startEnabled}, #member,                   \
      ::corvend::devconsole::FriendlyTypeName<std::remove_cvref_t<decltype(member)>>::Get(),                \
      [] { return std::any(member); })

}  // namespace corvend::devconsole
