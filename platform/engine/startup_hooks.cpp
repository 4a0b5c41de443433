/*
 * Keeps the start-up hooks of all phases in one list in registration order; Run walks it and calls
 * those of the requested phase. Names are unique across phases, not within one.
 */
#include "platform/engine/startup_hooks.h"

#include "platform/engine/debug.h"

namespace corvend::engine {
namespace {

struct Entry {
  StartupPhase phase;
  std::string name;
  std::function<void()> hook;
};

// Built on first use, because static initialisers in other translation units may register hooks
// before this one's globals exist.
std::vector<Entry>& Entries() {
  static std::vector<Entry> entries;
  return entries;
}

}  // namespace

bool StartupHooks::Register(StartupPhase phase, std::string name, std::function<void()> hook) {
  for (const auto& e : Entries())
    if (e.name == name) return false;
  Entries().push_back({phase, std::move(name), std::move(hook)});
  return true;
}

bool StartupHooks::Unregister(const std::string& name) {
  return std::erase_if(Entries(), [&](const Entry& e) { return e.name == name; }) != 0;
}

void StartupHooks::Run(StartupPhase phase) {
  // A hook may register further hooks; those of this phase run in the same pass.
  for (size_t i = 0; i < Entries().size(); ++i) {
    if (Entries()[i].phase != phase) continue;
    // Copied, since a hook that registers another can reallocate the list while it is still
    // running.
    auto hook = Entries()[i].hook;
    try {
      if (hook) hook();
    } catch (...) {
      Debug::LogException(std::current_exception());
    }
  }
}

std::vector<std::string> StartupHooks::Names(StartupPhase phase) {
  std::vector<std::string> names;
  for (const auto& e : Entries())
    if (e.phase == phase) names.push_back(e.name);
  return names;
}

}  // namespace corvend::engine
