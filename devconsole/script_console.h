#pragma once

// The console as scripts see it: `DevConsole` (adding commands, a few window and log
// operations, delayed actions), `Command.Create` with a script function and
// `Parameter.Create`. Script functions are called on a host thread of their own context,
// so they run under that context's limits; everything a context made here (its commands,
// its pending delayed actions) is dropped when that context resets, so no function is
// ever called after its VM state has gone. Main thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/luau_context.h"
#include "devconsole/command.h"
#include "platform/object/object.h"

namespace corvend::devconsole {

// A Parameter a script holds (typed when a command is made from it).
class ScriptParameter final : public object::Object {
  CORVEND_OBJECT(ScriptParameter)

 public:
  Parameter parameter;

  static object::Ref<ScriptParameter> Create(const std::string& name, const std::string& helpText);
};

// A Command a script made; `command` is what the registry holds once added.
class ScriptCommand final : public object::Object {
  CORVEND_OBJECT(ScriptCommand)

 public:
  std::shared_ptr<Command> command;
  core::LuauContext context = core::LuauContext::Game;
};

class ScriptConsole {
 public:
  // A context may have this many of its commands registered, and this many delayed
  // actions waiting, at once; more are refused (false, or a script error).
  static constexpr std::size_t kMaxCommandsPerContext = 256;
  static constexpr std::size_t kMaxDelayedActionsPerContext = 256;
  // Longest name and aliases text, and help text, a script may give.
  static constexpr std::size_t kMaxNameLength = 256;
  static constexpr std::size_t kMaxHelpLength = 4096;

  // Registers the script-visible types and subscribes to context resets (once).
  static void Install();

  // Drops everything `context` made: its registered commands leave the registry, its
  // pending delayed actions stop, and its functions are never called again.
  static void OnContextReset(core::LuauContext context);

  // Counts of what a context has registered or waiting (tests, diagnostics).
  static std::size_t CommandCount(core::LuauContext context);
  static std::size_t DelayedActionCount(core::LuauContext context);
};

}  // namespace corvend::devconsole
