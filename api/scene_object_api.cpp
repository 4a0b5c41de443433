/*
 * Answers script calls on scene objects that need more than the engine's own members. The static,
 * member, getter and setter overrides match the name they are given, read the arguments and either
 * do the work or return -1 to leave the call to the engine; otherwise 0 means no result and 1
 * means one value written to the thread. Tags pass through the game configuration in both
 * directions, and type names are checked for the calling context before a component lookup. Finds
 * filter their results by context before a script sees them.
 */
#include "api/scene_object_api.h"

#include <algorithm>

#include "api/corvend_behaviour_helper.h"
#include "bridge/bridge_services.h"
#include "bridge/luau_protection.h"
#include "api/api_hooks.h"
#include "core/luau_core.h"
#include "core/luau_values.h"
#include "core/thread_data_manager.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::api {

using core::LuauContext;
using core::LuauCore;
namespace luau_values = core::luau_values;
using core::ThreadDataManager;
using engine::EngineObject;
using engine::SceneObject;

namespace {

using Helper = CorvendBehaviourHelper;

std::string Quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

// There are three outcomes: an absent argument gives the fallback, one that is present but yields
// no text gives an empty name, and text is used as it is.
std::string NameOr(const OverrideArgs& args, int32_t index, std::string_view fallback) {
  if (args.count() <= index) return std::string(fallback);
  core::PooledString name = args.Text(index);
  return name ? *name : std::string();
}

// The finds of a Game script never see objects of the platform's own scenes.
template <class T>
void DropBlocked(LuauContext context, std::vector<T*>& objects) {
  if (context == LuauContext::Protected) return;
  std::erase_if(objects, [&](const T* o) { return bridge::LuauProtection::IsAccessBlocked(context, o); });
}

// Expects a tag already translated to its runtime form; callers run TryGetRuntimeTag first.
std::vector<SceneObject*> FindWithRuntimeTag(LuauContext context, const std::string& runtimeTag) {
  std::vector<SceneObject*> found = SceneObject::FindSceneObjectsWithTag(runtimeTag);
  DropBlocked(context, found);
  return found;
}

// Resolves the type name for the calling context, searches, then removes blocked objects before
// building the table, so a Game script cannot tell from gaps that something was left out.
int32_t FindObjectsByType(LuauContext context, const OverrideArgs& args) {
  void* thread = args.thread();
  const core::PooledString typeName = args.Text(0);
  if (!typeName) return Refuse(thread, "Error: FindObjectsByType takes a string parameter");
  auto sort = engine::FindObjectsSortMode::None;
  auto inactive = engine::FindObjectsInactive::Exclude;
  if (args.count() == 2) {
    sort = args.Int(1) == 1 ? engine::FindObjectsSortMode::InstanceID : engine::FindObjectsSortMode::None;
  } else if (args.count() == 3) {
    inactive = args.Int(2) == 1 ? engine::FindObjectsInactive::Include : engine::FindObjectsInactive::Exclude;
  } else {
    return Refuse(thread, "Error: FindObjectsByType expected 1 or 2 parameters");
  }
  const object::Type* type = nullptr;
  // A name that does not resolve for this context ends the call with no result, and no search is
  // made.
  if (!Helper::GetTypeFromTypeName(*typeName, context, thread, type)) return 0;
  std::vector<EngineObject*> found = EngineObject::FindObjectsByType(*type, inactive, sort);
  DropBlocked(context, found);
  return PushObjectTable(thread, found);
}

// Stores the script function's handle for the calling thread and context, together with the object
// it was set on. The call takes exactly one argument, which must be a function; the kind is
// checked before the handle is read.
int32_t SetFrameHandler(LuauContext context, SceneObject* sceneObject, std::string_view methodName,
                        const OverrideArgs& args) {
  const std::string name(methodName);
  if (args.count() != 1) return Refuse(args.thread(), "Error: " + name + " takes 1 parameter");
  if (args.Kind(0) != POD_LUAFUNCTION)
    return Refuse(args.thread(), "Error: " + name + " parameter must be a function");
  const int32_t handle = args.FunctionHandle(0);
  const object::Ref<SceneObject> bound(sceneObject);
  // The last branch takes whatever name is left, so callers must pass one of the three handler
  // names, as OverrideMemberMethod does.
  if (methodName == "OnUpdate")
    ThreadDataManager::SetOnUpdateHandle(context, args.thread(), handle, bound);
  else if (methodName == "OnLateUpdate")
    ThreadDataManager::SetOnLateUpdateHandle(context, args.thread(), handle, bound);
  else
    ThreadDataManager::SetOnFixedUpdateHandle(context, args.thread(), handle, bound);
  return 0;
}

}  // namespace

const object::Type& SceneObjectAPI::GetAPIType() const {
  return object::TypeOf<SceneObject>();
}

namespace {
// Null when no content hook is installed. The hook is read afresh on each call, so a configuration
// that becomes available later is picked up.
const IGameConfig* LoadGameConfig() { return ApiHooks::content ? ApiHooks::content->GameConfig() : nullptr; }
}  // namespace

// An empty result makes the callers return -1, so a tag the game does not define reaches the
// engine untranslated.
std::optional<std::string> SceneObjectAPI::TryGetRuntimeTag(std::string_view creatorTag) {
  const IGameConfig* config = LoadGameConfig();
  if (config == nullptr) return std::nullopt;
  return config->TryGetRuntimeTag(creatorTag);
}

std::optional<std::string> SceneObjectAPI::TryGetUserTag(std::string_view runtimeTag) {
  const IGameConfig* config = LoadGameConfig();
  if (config == nullptr) return std::nullopt;
  return config->TryGetUserTag(runtimeTag);
}

void SceneObjectAPI::SetLayerRecursive(engine::Transform* transform, int32_t layer, int32_t replaceMask) {
  SceneObject* sceneObject = transform->sceneObject();
  const int current = sceneObject->layer();
  // Shifting a 32-bit value by a negative count or by 32 or more is undefined, hence the range
  // test first. A mask of 5 (binary 101) matches layers 0 and 2, so an object on layer 1 keeps its
  // layer.
  if (current >= 0 && current < 32 && ((static_cast<uint32_t>(replaceMask) >> current) & 1u) != 0)
    sceneObject->SetLayer(layer);
  for (int i = 0; i < transform->childCount(); ++i)
    SetLayerRecursive(transform->GetChild(i), layer, replaceMask);
}

int32_t SceneObjectAPI::OverrideStaticMethod(LuauContext context, void* thread, std::string_view methodName,
                                             int32_t numParameters, std::span<const int32_t> kinds,
                                             std::span<const void* const> data,
                                             std::span<const int32_t> sizes) {
  const OverrideArgs args(thread, numParameters, kinds, data, sizes);
  return Guarded(thread, [&]() -> int32_t {
    if (methodName == "Create") {
      luau_values::WritePropertyToThreadObject(
          thread, object::Value(SceneObject::Create(NameOr(args, 0, kDefaultName))));
      return 1;
    }
    if (methodName == "CreateAtPos") {
      // The position is the first argument here, so the optional name is the second, unlike in
      // Create.
      object::Ref<SceneObject> made = SceneObject::Create(NameOr(args, 1, kDefaultName));
      made->transform()->SetPosition(args.Vector3(0));
      luau_values::WritePropertyToThreadObject(thread, object::Value(made));
      return 1;
    }
    if (methodName == "DestroyImmediate") {
      auto* target = dynamic_cast<EngineObject*>(args.Object(0).AsObject());
      // A value that is not a live engine object ends the call quietly, so destroying the same
      // object twice is no error.
      if (!EngineObject::IsAlive(target)) return 0;
      // Must come before the destruction, which cannot be undone. The Protected context skips the
      // test.
      if (context != LuauContext::Protected && bridge::LuauProtection::IsAccessBlocked(context, target))
        return LuauCore::LuauError(
            thread,
            "[Corvend] Access denied when trying to call Object.DestroyImmediate on a protected object.");
      EngineObject::DestroyImmediate(target);
      return 0;
    }
    if (methodName == "FindWithTag" || methodName == "FindSceneObjectWithTag" ||
        methodName == "FindSceneObjectsWithTag") {
      const core::PooledString tag = args.Text(0);
      const std::optional<std::string> runtime = tag ? TryGetRuntimeTag(*tag) : std::nullopt;
      // Without text or a translation no search is made here, and the engine's own find gets the
      // call.
      if (!runtime) return -1;
      const std::vector<SceneObject*> found = FindWithRuntimeTag(context, *runtime);
      if (methodName == "FindSceneObjectsWithTag") return PushObjectTable(thread, found);
      // The list is already filtered, so if the first match is blocked and the second is not, a
      // Game script gets the second. With no match left it gets a null object, still counted as
      // one result.
      luau_values::WritePropertyToThreadObject(thread, object::Value(found.empty() ? nullptr : found.front()));
      return 1;
    }
    if (methodName == "FindObjectsByType") return FindObjectsByType(context, args);
    return -1;
  });
}

// AddCorvendComponent is handled apart because it passes a missing name on to the helper, while
// the lookups in the table stop on one.
std::optional<int32_t> SceneObjectAPI::ScriptComponentCall(LuauContext context, SceneObject* sceneObject,
                                                           std::string_view methodName,
                                                           const OverrideArgs& args) {
  void* thread = args.thread();
  if (methodName == "AddCorvendComponent") {
    const core::PooledString name = args.Text(0);
    return Helper::AddCorvendComponent(context, thread, sceneObject,
                                       name ? std::optional<std::string_view>(*name) : std::nullopt);
  }
  // A row sets one of the two function pointers and leaves the other null; the call at the end
  // picks whichever is set. The hierarchy form takes an extra flag, read from the second script
  // argument.
  struct Lookup {
    std::string_view method;
    int32_t (*onObject)(LuauContext, void*, SceneObject*, std::string_view);
    int32_t (*inHierarchy)(LuauContext, void*, SceneObject*, std::string_view, bool);
  };
  static constexpr Lookup kLookups[] = {
      {"GetCorvendComponent", &Helper::GetCorvendComponent, nullptr},
      {"GetCorvendComponents", &Helper::GetCorvendComponents, nullptr},
      {"GetCorvendComponentInChildren", nullptr, &Helper::GetCorvendComponentInChildren},
      {"GetCorvendComponentInParent", nullptr, &Helper::GetCorvendComponentInParent},
      {"GetCorvendComponentsInChildren", nullptr, &Helper::GetCorvendComponentsInChildren},
      {"GetCorvendComponentsInParent", nullptr, &Helper::GetCorvendComponentsInParent},
  };
  const auto* lookup = std::find_if(std::begin(kLookups), std::end(kLookups),
                                    [&](const Lookup& l) { return l.method == methodName; });
  if (lookup == std::end(kLookups)) return std::nullopt;
  const core::PooledString name = args.Text(0);
  // A missing or empty class name counts as handled with no result, so the engine's members are
  // not tried.
  if (!name || name->empty()) return 0;
  return lookup->onObject != nullptr ? lookup->onObject(context, thread, sceneObject, *name)
                                     : lookup->inHierarchy(context, thread, sceneObject, *name, args.Bool(1));
}

// The four methods share the same checks and differ in their messages and final step. The table
// supplies the messages and also decides which names belong here.
std::optional<int32_t> SceneObjectAPI::LookupByTypeName(LuauContext context, SceneObject* sceneObject,
                                                        std::string_view methodName,
                                                        const OverrideArgs& args) {
  struct Texts {
    std::string_view method, noText, notFoundBefore, notFoundAfter;
  };
  static constexpr Texts kTexts[] = {
      {"GetComponentIfExists", "Error: GetComponentIfExists takes a parameter",
       "Error: GetComponentIfExists component type not found: ",
       ". Has it been registered in LuauCoreSystemNamespaces?"},
      {"GetComponentsInChildren", "Error: GetComponentsInChildren takes a string parameter.",
       "Error: GetComponentsInChildren component type not found: ", " (consider registering it?)"},
      {"GetComponentsInParent", "Error: GetComponentsInParent takes a string parameter.",
       "Error: GetComponentsInParent component type not found: ", " (consider registering it?)"},
      {"AddComponent", "Error: AddComponent takes a parameter",
       "Error: AddComponent component type not found: ", " (add [LuauAPI] to class for auto registration)"},
  };
  const auto* texts = std::find_if(std::begin(kTexts), std::end(kTexts),
                                   [&](const Texts& t) { return t.method == methodName; });
  if (texts == std::end(kTexts)) return std::nullopt;
  void* thread = args.thread();
  const core::PooledString name = args.Text(0);
  if (!name) return Refuse(thread, texts->noText);
  // Zero means the name is not to be used in this context. The test comes before the type is
  // resolved, so such a name does not get the "not found" message, which would tell a script
  // whether the type exists.
  if (Helper::BypassIfTypeStringIsAllowed(*name, context, thread) == 0) return 0;
  const object::Type* type = bridge::BridgeServices::Get().getTypeFromString(*name);
  if (type == nullptr) {
    // The name is put in quotes for GetComponentIfExists alone; the other three messages show it
    // bare.
    const std::string shown = methodName == "GetComponentIfExists" ? Quoted(*name) : *name;
    return Refuse(thread, std::string(texts->notFoundBefore) + shown + std::string(texts->notFoundAfter));
  }
  if (methodName == "GetComponentIfExists") {
    // One value is written even when the object has no such component, so the script gets a null
    // object and no error.
    luau_values::WritePropertyToThreadObject(thread, object::Value(sceneObject->GetComponent(*type)));
    return 1;
  }
  if (methodName == "GetComponentsInChildren")
    return PushObjectTable(thread, sceneObject->GetComponentsInChildren(*type));
  if (methodName == "GetComponentsInParent")
    return PushObjectTable(thread, sceneObject->GetComponentsInParent(*type));
  // Only AddComponent can reach this point, since the table let four names in and the other three
  // have returned. A fifth row would need its own branch above.
  luau_values::WritePropertyToThreadObject(thread, object::Value(sceneObject->AddComponent(*type)));
  return 1;
}

// Tries the tag comparison first, then the two groups that may decline a name, then the remaining
// methods one by one. A target that is not a live scene object is left to the engine before any
// argument is read.
int32_t SceneObjectAPI::OverrideMemberMethod(LuauContext context, void* thread,
                                             const object::Value& targetObject, std::string_view methodName,
                                             int32_t numParameters, std::span<const int32_t> kinds,
                                             std::span<const void* const> data,
                                             std::span<const int32_t> sizes) {
  auto* sceneObject = dynamic_cast<SceneObject*>(targetObject.AsObject());
  if (!EngineObject::IsAlive(sceneObject)) return -1;
  const OverrideArgs args(thread, numParameters, kinds, data, sizes);
  return Guarded(thread, [&]() -> int32_t {
    if (methodName == "CompareTag") {
      const core::PooledString tag = args.Text(0);
      const std::optional<std::string> runtime = tag ? TryGetRuntimeTag(*tag) : std::nullopt;
      if (!runtime) return -1;
      luau_values::WritePropertyToThreadBoolean(thread, sceneObject->CompareTag(*runtime));
      return 1;
    }
    // The optional separates "not my method" from an answer: a contained 0 or -1 is returned as it
    // stands, and only an empty one moves on to the next group.
    if (auto r = ScriptComponentCall(context, sceneObject, methodName, args)) return *r;
    if (auto r = LookupByTypeName(context, sceneObject, methodName, args)) return *r;
    if (methodName == "GetComponent") {
      const core::PooledString name = args.Text(0);
      // Runs just the allow-list check and hands back its result; no component is looked up here.
      return name ? Helper::BypassIfTypeStringIsAllowed(*name, context, thread) : -1;
    }
    if (methodName == "GetComponentInChildren" || methodName == "GetComponentInParent" ||
        methodName == "GetComponents") {
      const core::PooledString name = args.Text(0);
      // A missing name goes back to the engine, unlike in LookupByTypeName, which refuses it with
      // a message.
      if (!name || name->empty()) return -1;
      const object::Type* type = nullptr;
      if (!Helper::GetTypeFromTypeName(*name, context, thread, type)) return 0;
      if (methodName == "GetComponents") return PushObjectTable(thread, sceneObject->GetComponents(*type));
      const bool includeInactive = args.Bool(1);
      engine::Component* found = methodName == "GetComponentInChildren"
                                     ? sceneObject->GetComponentInChildren(*type, includeInactive)
                                     : sceneObject->GetComponentInParent(*type, includeInactive);
      luau_values::WritePropertyToThreadObject(thread, object::Value(found));
      return 1;
    }
    if (methodName == "OnUpdate" || methodName == "OnLateUpdate" || methodName == "OnFixedUpdate")
      return SetFrameHandler(context, sceneObject, methodName, args);
    if (methodName == "ClearChildren") {
      engine::Transform* transform = sceneObject->transform();
      std::vector<SceneObject*> children;
      // The children are gathered before any is destroyed, so the loop does not depend on what
      // destruction does to the child count or indices.
      for (int i = 0; i < transform->childCount(); ++i)
        children.push_back(transform->GetChild(i)->sceneObject());
      for (SceneObject* child : children) EngineObject::Destroy(child);
      return 0;
    }
    if (methodName == "SetLayerRecursive") {
      // -1 has all 32 bits set, so the object's present layer does not matter as long as it lies
      // in 0 to 31.
      SetLayerRecursive(sceneObject->transform(), args.Int(0), -1);
      return 0;
    }
    if (methodName == "ReplaceLayerRecursive") {
      // The first argument is the new layer, the second the mask of layers to replace.
      SetLayerRecursive(sceneObject->transform(), args.Int(0), args.Int(1));
      return 0;
    }
    return -1;
  });
}

// Handles reads of "tag" alone, turning the engine's runtime tag back into the one the creator
// wrote. Without a translation it returns -1, and the engine's own getter answers.
int32_t SceneObjectAPI::OverrideMemberGetter(LuauContext /*context*/, void* thread,
                                             const object::Value& targetObject, std::string_view getterName) {
  auto* sceneObject = dynamic_cast<SceneObject*>(targetObject.AsObject());
  if (getterName != "tag" || !EngineObject::IsAlive(sceneObject)) return -1;
  return Guarded(thread, [&]() -> int32_t {
    const std::string runtime = sceneObject->tag();
    const std::optional<std::string> creator = TryGetUserTag(runtime);
    if (!creator) return -1;
    engine::Debug::Log("Translating runtime tag '" + runtime + "' to user tag '" + *creator + "'");
    luau_values::WritePropertyToThreadString(thread, *creator);
    return 1;
  });
}

// The reverse of the getter: a string written to "tag" is translated before it is stored, so the
// object holds the runtime form. Other properties, values that are not strings and targets that
// are not alive go to the engine.
int32_t SceneObjectAPI::OverrideMemberSetter(LuauContext /*context*/, void* thread,
                                             const object::Value& targetObject, std::string_view setterName,
                                             int32_t dataType, const void* dataPtr, int32_t dataPtrSize) {
  auto* sceneObject = dynamic_cast<SceneObject*>(targetObject.AsObject());
  if (setterName != "tag" || dataType != POD_STRING || !EngineObject::IsAlive(sceneObject)) return -1;
  return Guarded(thread, [&]() -> int32_t {
    const core::PooledString creator = luau_values::PtrToStringUTF8(dataPtr, dataPtrSize);
    const std::optional<std::string> runtime = creator ? TryGetRuntimeTag(*creator) : std::nullopt;
    // Returns before the object is touched, so a tag without a translation leaves the present one
    // in place at this point.
    if (!runtime) return -1;
    sceneObject->SetTag(*runtime);
    engine::Debug::Log("Translating user tag '" + *creator + "' to runtime tag '" + *runtime + "'");
    return 0;
  });
}

}  // namespace corvend::api
