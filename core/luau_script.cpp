/*
 * Turns a script asset, named by path or passed in, into a thread running on a scene object.
 * Create stages its arguments in a static one-entry queue and adds the component; Awake takes them
 * from there, settles the context and calls LoadAndExecuteScript, which makes the thread through
 * LoadScript and runs it through ExecuteScript. The queue must be empty again before another
 * component is added.
 */
#include "core/luau_script.h"

#include <stdexcept>

#include "core/core_log.h"
#include "core/corvend_script.h"
#include "core/i_asset_bridge.h"
#include "core/luau_core.h"
#include "core/luau_plugin.h"
#include "core/string_util.h"
#include "core/thread_data_manager.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"

namespace corvend::core {
namespace {

// Looks at the last path component alone, so a dot in a folder name does not count: "a.b/c" has no
// extension, "a/b.lua" has one.
bool HasExtension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.find('.') != std::string_view::npos;
}

}  // namespace

// The extension is settled first, then a leading "assets/" in any letter case is cut:
// "Assets/Foo/Bar" gives "Foo/Bar.lua", while "Foo/Bar.ts" comes back unchanged.
std::string LuauScript::CleanupFilePath(std::string_view path) {
  std::string result(path);
  if (!HasExtension(result)) result += ".lua";
  if (StartsWithIgnoreCase(result, "assets/")) result.erase(0, 7);
  return result;
}

CorvendScript* LuauScript::LoadCorvendScriptFromPath(std::string_view path) {
  std::string cleaned = CleanupFilePath(path);
  if (AssetBridge == nullptr || !AssetBridge->IsLoaded()) {
    throw std::runtime_error("AssetBridge not loaded");
  }
  // CleanupFilePath keeps a ".ts" ending, but the bridge is asked for the Lua file: "Foo/Bar.ts"
  // becomes "Foo/Bar.lua".
  if (const size_t ts = cleaned.find(".ts"); ts != std::string::npos) cleaned.replace(ts, 3, ".lua");
  object::Ref<CorvendScript> found = AssetBridge->LoadAssetInternal<CorvendScript>(cleaned, true);
  return found.get();
}

LuauScript* LuauScript::Create(engine::SceneObject* sceneObject, std::string_view scriptPath,
                               LuauContext context, bool forceContext) {
  CorvendScript* script = LoadCorvendScriptFromPath(scriptPath);
  if (script == nullptr) {
    throw std::runtime_error("Failed to load script from file: " + std::string(scriptPath));
  }
  return Create(sceneObject, script, context, forceContext);
}

LuauScript* LuauScript::Create(engine::SceneObject* sceneObject, CorvendScript* script,
                               LuauContext context, bool forceContext) {
  // Must be filled before AddComponent, since Awake may run inside that call and reads its
  // settings from here.
  QueuedAwakeData = AwakeData{object::Ref<CorvendScript>(script), context, forceContext};
  LuauScript* runner = sceneObject->AddComponent<LuauScript>();
  // A queue that is still full shows that Awake did not run; leaving it would hand this script to
  // the next LuauScript that wakes.
  if (QueuedAwakeData) {
    // The object is inactive: the creation step runs when it is activated.
    QueuedAwakeData.reset();
    // Awake will later find the queue empty and work from these fields instead.
    runner->script = object::Ref<CorvendScript>(script);
    runner->context = context;
    runner->forceContext = forceContext;
  }
  return runner;
}

LuauContext LuauScript::ApplyContextRule(const engine::SceneObject* sceneObject,
                                         LuauContext context, bool forceContext) {
  if (forceContext || !ElevateToProtectedWithinCoreScene || sceneObject == nullptr) return context;
  const std::string scene = sceneObject->scene().name();
  if (scene == kCoreSceneName || scene == kMainMenuSceneName) return LuauContext::Protected;
  return context;
}

void LuauScript::Awake() {
  if (QueuedAwakeData) {
    script = QueuedAwakeData->Script;
    context = QueuedAwakeData->Context;
    forceContext = QueuedAwakeData->ForceContext;
    QueuedAwakeData.reset();
  }
  // Has to come before the load, because the thread is created for a context; the field then shows
  // the context really used.
  context = ApplyContextRule(sceneObject(), context, forceContext);
  int32_t runStatus = -1;
  thread = LoadAndExecuteScript(sceneObject(), context, LuauScriptCacheMode::NotCached,
                                script.get(), runStatus);
  status = runStatus;
}

void* LuauScript::LoadScript(engine::SceneObject* sceneObject, LuauContext context,
                             LuauScriptCacheMode mode, const CorvendScript* script) {
  if (script == nullptr) throw std::runtime_error("[LuauScript]: Script reference is null");
  if (!script->m_compiled) {
    throw std::runtime_error(
        "[LuauScript]: Script reference cannot run due to compilation error: " +
        script->m_compilationError);
  }
  const std::string fileName = CleanupFilePath(script->m_path);
  const int32_t objectId = ThreadDataManager::GetOrCreateObjectId(
      object::Value(sceneObject));
  const bool native = script->HasDirective(CorvendScript::kNativeDirective);
  switch (mode) {
    case LuauScriptCacheMode::Cached:
      return LuauPlugin::CreateThreadWithCachedModule(
          context, LuauCore::GetRequirePath(script->m_path, fileName), objectId);
    case LuauScriptCacheMode::NotCached:
      return LuauPlugin::CreateThread(context, script->m_bytes, fileName, objectId, native);
  }
  throw std::runtime_error("[LuauScript]: Unhandled mode: " +
                           std::to_string(static_cast<int32_t>(mode)));
}

int32_t LuauScript::ExecuteScript(void* thread) { return LuauPlugin::RunThread(thread, 0); }

void* LuauScript::LoadAndExecuteScript(engine::SceneObject* sceneObject, LuauContext context,
                                       LuauScriptCacheMode mode, const CorvendScript* script,
                                       int32_t& status) {
  status = -1;
  void* first = LoadScript(sceneObject, context, mode, script);
  // A cache hit is the one case that is not fresh. On a miss, first is null, the script is loaded
  // again as NotCached and must run like any new thread.
  const bool fresh = !(mode == LuauScriptCacheMode::Cached && first != nullptr);
  void* thread = first;
  if (mode == LuauScriptCacheMode::Cached && first == nullptr) {
    thread = LoadScript(sceneObject, context, LuauScriptCacheMode::NotCached, script);
  }
  if (thread == nullptr) {
    detail::Log(detail::LogLevel::Error,
                "[LuauScript] Failed to create Luau thread for script: " + script->m_path);
    return nullptr;
  }
  // A thread is cached below only after a finished run, so a hit is not run again and reports 0.
  if (!fresh) {
    status = 0;
    return thread;
  }
  status = ExecuteScript(thread);
  // A yielded thread (1) or a failed one is returned with its status but not cached.
  if (mode == LuauScriptCacheMode::Cached && status == 0) {
    LuauPlugin::CacheModuleOnThread(
        thread, LuauCore::GetRequirePath(script->m_path, CleanupFilePath(script->m_path)));
  }
  return thread;
}

}  // namespace corvend::core
