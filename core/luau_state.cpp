/*
 * Opens, steps, resets and closes the script VM states through LuauPlugin. FromContext is the only
 * way in: it opens the plugin state and registers the object, and the static loops then pass each
 * frame phase to the registered states. Reset keeps a state registered, while ShutdownAll closes
 * them and empties the registry, after which FromContext opens new ones.
 */
#include "core/luau_state.h"

#include <string>

#include "core/luau_plugin.h"
#include "core/thread_data_manager.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"

namespace corvend::core {
namespace {

bool IsLive(const object::Ref<engine::SceneObject>& o) {
  return o && engine::EngineObject::IsAlive(o.get());
}

object::Ref<engine::SceneObject> FindOrCreate(const char* name) {
  if (engine::SceneObject* found = engine::SceneObject::Find(name)) {
    return object::Ref<engine::SceneObject>(found);
  }
  return engine::SceneObject::Create(name);
}


}  // namespace

// The vector may move its pointers as it grows but not the states, so a reference from FromContext
// stays valid until ShutdownAll.
std::vector<std::unique_ptr<LuauState>>& LuauState::Registry() {
  static std::vector<std::unique_ptr<LuauState>> registry;
  return registry;
}

LuauState::LuauState(LuauContext context) : context_(context) {}

LuauState::~LuauState() { Dispose(); }

LuauState& LuauState::FromContext(LuauContext context) {
  for (const auto& state : Registry()) {
    if (state->context_ == context) return *state;
  }
  // Opened before registering: a state the plugin refused must not look usable.
  if (!LuauPlugin::OpenState(context)) {
    throw LuauStateOpenError(std::string("the script plugin could not open the ") +
                             ContextName(context) + " script state");
  }
  Registry().push_back(std::unique_ptr<LuauState>(new LuauState(context)));
  return *Registry().back();
}

// False has two meanings: no state is registered, or one is in the middle of Reset.
bool LuauState::IsContextActive(LuauContext context) {
  for (const auto& state : Registry()) {
    if (state->context_ == context) return state->active_;
  }
  return false;
}

std::vector<LuauContext> LuauState::Contexts() {
  std::vector<LuauContext> contexts;
  for (const auto& state : Registry()) contexts.push_back(state->context_);
  return contexts;
}

void LuauState::ShutdownAll() {
  // Closing all before clearing keeps the registry whole during the closes; the destructors then
  // find disposed_ set and do nothing.
  for (const auto& state : Registry()) state->Dispose();
  Registry().clear();
}

void LuauState::UpdateAll() {
  for (const auto& state : Registry()) state->OnUpdate();
}

void LuauState::LateUpdateAll() {
  for (const auto& state : Registry()) state->OnLateUpdate();
}

void LuauState::FixedUpdateAll() {
  for (const auto& state : Registry()) state->OnFixedUpdate();
}

void LuauState::OnSystemReload() { ShutdownAll(); }

void LuauState::OnUpdate() {
  // False selects frame mode, which the scheduler and the component updates below then run in.
  LuauPlugin::ResetTimeCache(context_, false);
  LuauPlugin::RunTaskScheduler(context_);
  LuauPlugin::UpdateAllCorvendComponents(context_, CorvendUpdate, engine::Time::deltaTime());
}

void LuauState::OnLateUpdate() {
  LuauPlugin::UpdateAllCorvendComponents(context_, CorvendLateUpdate, engine::Time::deltaTime());
}

void LuauState::OnFixedUpdate() {
  LuauPlugin::ResetTimeCache(context_, true);
  // The time cache goes back to frame mode even when the step fails.
  try {
    LuauPlugin::UpdateAllCorvendComponents(context_, CorvendFixedUpdate,
                                           engine::Time::fixedDeltaTime());
  } catch (...) {
    LuauPlugin::ResetTimeCache(context_, false);
    throw;
  }
  LuauPlugin::ResetTimeCache(context_, false);
}

void LuauState::Reset() {
  // IsContextActive reports false until the reset ends; both exits set the flag back.
  active_ = false;
  try {
    // Ids also held by other contexts must survive the purge, so it is given every registered
    // context but this one.
    std::vector<LuauContext> others;
    for (const auto& state : Registry()) {
      if (state->context_ != context_) others.push_back(state->context_);
    }
    ThreadDataManager::DeleteObjectReferencesOfContext(context_, others);
    LuauPlugin::Reset(context_);
    if (IsLive(luauModulesFolder_)) engine::EngineObject::Destroy(luauModulesFolder_.get());
    luauModulesFolder_ = nullptr;
    // Only the reference is dropped: this parent folder is found by name and shared, so other
    // contexts may still have folders under it.
    luauCoreModulesFolder_ = nullptr;
  } catch (...) {
    active_ = true;
    throw;
  }
  active_ = true;
}

engine::SceneObject* LuauState::GetRequireSceneObject() {
  if (IsLive(luauModulesFolder_)) return luauModulesFolder_.get();
  if (!IsLive(luauCoreModulesFolder_)) {
    object::Ref<engine::SceneObject> core = FindOrCreate(kCoreObjectName);
    object::Ref<engine::SceneObject> modules;
    // A folder found by name keeps the parent it has; one created here is put under the core
    // object.
    if (engine::SceneObject* found = engine::SceneObject::Find(kModulesObjectName)) {
      modules = object::Ref<engine::SceneObject>(found);
    } else {
      modules = engine::SceneObject::Create(kModulesObjectName);
      modules->transform()->SetParent(core->transform());
    }
    luauCoreModulesFolder_ = modules;
  }
  luauModulesFolder_ = engine::SceneObject::Create(ContextName(context_));
  luauModulesFolder_->transform()->SetParent(luauCoreModulesFolder_->transform());
  return luauModulesFolder_.get();
}

void LuauState::Dispose() {
  if (disposed_) return;
  // Set before the close, so a close that throws is not tried again by the destructor.
  disposed_ = true;
  try {
    LuauPlugin::CloseState(context_);
  } catch (...) {
    // Closing happens at shutdown and in destructors; a failure there changes nothing.
  }
}

}  // namespace corvend::core
