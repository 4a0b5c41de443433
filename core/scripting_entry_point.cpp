/*
 * Awake subscribes StartCoreScripts to OnScriptBindingRun unless the core scripts have already
 * started; InvokeOnLuauStartup raises that event, and the handler creates the two script objects.
 * The static IsLoaded flag limits this to one start until it is cleared.
 */
#include "core/scripting_entry_point.h"

#include "core/luau_script.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"

namespace corvend::core {

void ScriptingEntryPoint::InvokeOnLuauStartup() {
  if (!OnScriptBindingRun.empty()) OnScriptBindingRun.Raise();
}

void ScriptingEntryPoint::Awake() {
  if (!IsLoaded) subscription_ = OnScriptBindingRun.Add([this] { StartCoreScripts(); });
}

void ScriptingEntryPoint::OnDestroy() {
  // Zero means no subscription, as when Awake found the scripts already started.
  if (subscription_ != 0) OnScriptBindingRun.Remove(subscription_);
  subscription_ = 0;
}

void ScriptingEntryPoint::StartCoreScripts() {
  if (IsLoaded) return;
  // Set before the scripts are created, because their own initialisation can raise the event again
  // and re-enter this method.
  IsLoaded = true;
  engine::EngineObject::DontDestroyOnLoad(this);
  if (engine::SceneObject* camera = engine::SceneObject::Find(kCoreSceneCameraName)) {
    // The name alone does not decide: a camera found in another scene is kept.
    if (camera->scene().name() == LuauScript::kCoreSceneName) engine::EngineObject::Destroy(camera);
  }
  object::Ref<engine::SceneObject> menu = engine::SceneObject::Create(kMainMenuObjectName);
  LuauScript::Create(menu.get(), MainMenuEntryScript, LuauContext::Protected, true);
  object::Ref<engine::SceneObject> core = engine::SceneObject::Create(kCoreObjectName);
  LuauScript::Create(core.get(), CoreEntryScript, LuauContext::Game, true);
}

}  // namespace corvend::core
