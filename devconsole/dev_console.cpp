/*
 * Finds or makes the single console and, through it, starts routines and keeps tracked stats.
 * console() makes a window when the stored pointer is null or its object is dead, so calls that go
 * through it may create one, while ExistingConsole does not. The stats are held by the component,
 * so a new console does not inherit those set on an earlier one.
 */
#include "devconsole/dev_console.h"

#include <algorithm>
#include <cctype>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/scene_object.h"

namespace corvend::devconsole {

namespace {
// Both parameters are taken by value because the coroutine keeps them across the wait; a reference
// to the caller's function could dangle by then.
engine::Routine Delayed(std::function<void()> action, float delay) {
  co_await engine::WaitForSeconds(delay);
  if (action) action();
}
}  // namespace

engine::RoutineHandle DevConsole::InvokeRoutine(engine::Routine routine) {
  return console()->StartRoutine(std::move(routine));
}

engine::RoutineHandle DevConsole::InvokeDelayed(std::function<void()> action, float delay) {
  return console()->StartRoutine(Delayed(std::move(action), delay));
}

void DevConsole::SetTrackedStat(std::string_view name, std::function<std::any()> func, bool startEnabled) {
  if (name.empty()) throw std::invalid_argument("name");
  if (!func) throw std::invalid_argument("func");
  DevConsoleComponent* c = console();
  const std::string key(name);
  // A stat of the same name is replaced whole. Its place on the hidden list is kept, so
  // startEnabled = true does not show a stat that was already hidden.
  c->_stats[key] = DevConsoleComponent::Stat{{}, std::move(func), {}};
  if (!startEnabled && std::find(c->_hiddenStats.begin(), c->_hiddenStats.end(), key) == c->_hiddenStats.end())
    c->_hiddenStats.push_back(key);
}

bool DevConsole::RemoveTrackedStat(std::string_view name) {
  DevConsoleComponent* c = console();
  const std::string key(name);
  const bool removed = c->_stats.erase(key) > 0;
  if (removed) {
    std::erase(c->_hiddenStats, key);
    c->_cachedStats.erase(key);
  }
  return removed;
}

DevConsoleComponent* DevConsole::console() {
  if (console_ == nullptr || !engine::EngineObject::IsAlive(console_)) console_ = DevConsoleComponent::CreateWindow();
  return console_;
}

DevConsoleComponent* DevConsole::ExistingConsole() {
  return console_ != nullptr && engine::EngineObject::IsAlive(console_) ? console_ : nullptr;
}

void DevConsole::Init() { console(); }

void DevConsole::Reset() {
  // Tests console_ directly, since console() would make a window just to destroy it.
  if (console_ != nullptr && engine::EngineObject::IsAlive(console_))
    engine::EngineObject::DestroyImmediate(console_->sceneObject());
  console_ = nullptr;
  clearConsoleOnServerConnect = true;
  onConsoleEnabled_.Clear();
  onConsoleDisabled_.Clear();
  onConsoleOpened_.Clear();
  onConsoleClosed_.Clear();
  onConsoleFocused_.Clear();
  onConsoleFocusLost_.Clear();
}

}  // namespace corvend::devconsole
