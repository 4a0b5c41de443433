/*
 * Keeps string pairs in a map on the singleton component and offers them through static calls to
 * C++ and to protected scripts. Each call looks up Instance() afresh. Without an instance, reads
 * find nothing, removals do nothing, and a write is dropped with a warning.
 */
#include "net/state_manager.h"

#include <mutex>

#include "core/luau_context.h"
#include "platform/engine/debug.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"

namespace corvend::net {

void StateManager::Awake() {
  engine::EngineObject::DontDestroyOnLoad(sceneObject());
  stateDict.clear();
}

void StateManager::SetString(const std::string& key, const std::string& value) {
  // An existing value is overwritten. The warning names the key but not the value, which may be a
  // sign-in token.
  if (StateManager* s = Instance()) s->stateDict[key] = value;
  else engine::Debug::LogWarning("[StateManager] no scene is loaded; " + key + " was not stored");
}

std::optional<std::string> StateManager::GetString(const std::string& key) {
  StateManager* s = Instance();
  if (!s) return std::nullopt;
  auto it = s->stateDict.find(key);
  if (it == s->stateDict.end()) return std::nullopt;
  return it->second;
}

object::Value StateManager::GetStringValue(const std::string& key) {
  std::optional<std::string> v = GetString(key);
  // A stored empty string still comes back as a string; only a missing key or instance gives nil.
  return v ? object::Value(*v) : object::Value();
}

void StateManager::RemoveString(const std::string& key) {
  // Erasing a key that is not there does nothing.
  if (StateManager* s = Instance()) s->stateDict.erase(key);
}

void StateManager::Clear() {
  if (StateManager* s = Instance()) s->stateDict.clear();
}

void RegisterStateManager() {
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& m = object::DefineModule("Corvend.Net.State");
    // No constructor: scripts cannot add a second store for Instance to find.
    object::Register<StateManager>(m, "Code.State", "StateManager")
        .Base<engine::Behaviour>()
        .Method<&StateManager::SetString>("SetString", {"key", "value"})
        .Method<&StateManager::GetStringValue>("GetString", {"key"})
        .Method<&StateManager::RemoveString>("RemoveString", {"key"})
        .Method<&StateManager::Clear>("Clear")
        .Attribute(object::LuauAPIAttribute(static_cast<int32_t>(core::LuauContext::Protected)));
  });
}

}  // namespace corvend::net
