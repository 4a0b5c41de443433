/*
 * Finds and adds script components by class name and hands them to Luau as a pair of ids, one for
 * the object and one for the component. A lookup first tries to get ids assigned, resolves the
 * class name to a script path once, then walks the engine's component list, calling Init on a live
 * component before testing it. Single lookups stop at the first match, while list lookups collect
 * component ids and push them after the walk. The lookups on one object share the static
 * ComponentIds list; the hierarchy lookups build their own groups. The type name functions at the
 * end check the allow-list before they resolve a name.
 */
#include "api/corvend_behaviour_helper.h"

#include <exception>
#include <unordered_map>
#include <utility>

#include "api/override_args.h"
#include "bridge/bridge_services.h"
#include "bridge/reflection_list.h"
#include "core/corvend_build_info.h"
#include "core/corvend_component.h"
#include "core/luau_values.h"
#include "core/luau_plugin.h"
#include "core/thread_data_manager.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene_object.h"

namespace corvend::api {

using core::CorvendBehaviourRootV2;
using core::CorvendBuildInfo;
using core::CorvendComponent;
using core::LuauPlugin;
using engine::SceneObject;

namespace {

// Empty when there is no build info, which leaves a lookup with exact class names only. Callers
// resolve the path once before their loop rather than once per component.
std::optional<std::string> TargetScriptPath(std::string_view className) {
  CorvendBuildInfo* info = CorvendBuildInfo::Instance();
  if (info == nullptr) return std::nullopt;
  return info->GetScriptPathByTypeName(className);
}

std::string Quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

}  // namespace

// Has a side effect: an object without an id gets Init called on its live script components, which
// can run script code. Call it before building a component list that must stay current.
int32_t CorvendBehaviourHelper::GetCorvendBehaviourRootId(SceneObject* sceneObject) {
  if (!engine::EngineObject::IsAlive(sceneObject)) return -1;
  if (!CorvendBehaviourRootV2::HasId(sceneObject)) {
    for (CorvendComponent* component : sceneObject->GetComponents<CorvendComponent>())
      if (engine::EngineObject::IsAlive(component)) component->Init();
  }
  // Asked again because Init need not have produced an id. An object with no script components
  // passes through the loop zero times and can still end at -1.
  return CorvendBehaviourRootV2::HasId(sceneObject) ? CorvendBehaviourRootV2::GetId(sceneObject) : -1;
}

// The name test comes first because it needs neither build info nor a script. Otherwise the
// component's script must inherit from the target's: for className "A", a component named "B"
// matches when the build info has B's script extending the script at A's path. An empty target
// path rules out inheritance.
bool CorvendBehaviourHelper::IsTypeOrInheritingType(const CorvendComponent& component,
                                                    std::string_view className,
                                                    const std::optional<std::string>& targetScriptPath) {
  if (component.GetCorvendComponentName() == className) return true;
  CorvendBuildInfo* info = CorvendBuildInfo::Instance();
  if (info == nullptr) return false;
  // A component whose script is gone can match by exact name only. The warning is logged once per
  // test that gets this far, so a repeated lookup repeats it.
  if (component.script) return targetScriptPath && info->Inherits(*component.script, *targetScriptPath);
  engine::Debug::LogWarning("Corvend Component is missing script at path: " + component.scriptPath + ".");
  return false;
}

int32_t CorvendBehaviourHelper::GetCorvendComponent(LuauContext context, Thread thread,
                                                    SceneObject* sceneObject, std::string_view className) {
  // Without an object id there is nothing to pair a component id with, so the lookup answers nil
  // before it looks at any component.
  const int32_t id = GetCorvendBehaviourRootId(sceneObject);
  if (id == -1) return PushNil(thread);
  const std::optional<std::string> target = TargetScriptPath(className);
  for (CorvendComponent* component : sceneObject->GetComponents<CorvendComponent>()) {
    // Initialising runs script code, which may destroy a sibling further down the list.
    if (!engine::EngineObject::IsAlive(component)) continue;
    // Init precedes the test and the push, so the name, the script and the component id are read
    // after initialisation.
    component->Init();
    if (IsTypeOrInheritingType(*component, className, target)) {
      LuauPlugin::PushCorvendComponent(context, thread, id, component->GetCorvendComponentId());
      return 1;
    }
  }
  return PushNil(thread);
}

// Same walk as GetCorvendComponent, but it runs to the end of the list and keeps component order
// in the result.
int32_t CorvendBehaviourHelper::GetCorvendComponents(LuauContext context, Thread thread,
                                                     SceneObject* sceneObject, std::string_view className) {
  const int32_t id = GetCorvendBehaviourRootId(sceneObject);
  if (id == -1) return PushEmptyTable(thread);
  const std::optional<std::string> target = TargetScriptPath(className);
  bool matched = false;
  for (CorvendComponent* component : sceneObject->GetComponents<CorvendComponent>()) {
    // Initialising runs script code, which may destroy a sibling further down the list.
    if (!engine::EngineObject::IsAlive(component)) continue;
    component->Init();
    if (!IsTypeOrInheritingType(*component, className, target)) continue;
    // Cleared at the first match, not up front. A call without matches leaves the ids of an
    // earlier call in the list, which is why `matched`, and not the list's size, decides below
    // whether anything is pushed.
    if (!matched) ComponentIds.clear();
    matched = true;
    ComponentIds.push_back(component->GetCorvendComponentId());
  }
  if (!matched) return PushEmptyTable(thread);
  LuauPlugin::PushCorvendComponents(context, thread, id, 0, ComponentIds, false);
  return 1;
}

std::vector<CorvendComponent*> CorvendBehaviourHelper::Candidates(SceneObject* sceneObject,
                                                                  bool includeInactive, Direction direction) {
  // Captures by reference and searches afresh on each call, so two calls can return different
  // components if script code ran in between.
  auto find = [&](bool inactive) {
    return direction == Direction::Children ? sceneObject->GetComponentsInChildren<CorvendComponent>(inactive)
                                            : sceneObject->GetComponentsInParent<CorvendComponent>(inactive);
  };
  // Objects found among the active ones get their ids before any candidate is tested.
  for (CorvendComponent* component : find(false)) GetCorvendBehaviourRootId(component->sceneObject());
  // A second search instead of the first result, since handing out ids may have run script code
  // that added or destroyed components. The id pass covers the active search only; components
  // found just by the inactive search were not visited by it.
  return includeInactive ? find(true) : find(false);
}

int32_t CorvendBehaviourHelper::FindOne(LuauContext context, Thread thread, SceneObject* sceneObject,
                                        std::string_view className, bool includeInactive,
                                        Direction direction) {
  // Must come before Candidates, which calls into the object without checking it.
  if (!engine::EngineObject::IsAlive(sceneObject)) return PushNil(thread);
  const std::vector<CorvendComponent*> candidates = Candidates(sceneObject, includeInactive, direction);
  const std::optional<std::string> target = TargetScriptPath(className);
  for (CorvendComponent* component : candidates) {
    // Initialising runs script code, which may destroy a sibling further down the list.
    if (!engine::EngineObject::IsAlive(component)) continue;
    component->Init();
    if (IsTypeOrInheritingType(*component, className, target)) {
      // The id is that of the object holding the match, which may be a child or parent of the one
      // the search began at.
      LuauPlugin::PushCorvendComponent(context, thread,
                                       CorvendBehaviourRootV2::GetId(component->sceneObject()),
                                       component->GetCorvendComponentId());
      return 1;
    }
  }
  return PushNil(thread);
}

// One push takes a single object id with a list of component ids, so matches are first grouped by
// object and then pushed group by group into one table.
int32_t CorvendBehaviourHelper::FindAll(LuauContext context, Thread thread, SceneObject* sceneObject,
                                        std::string_view className, bool includeInactive,
                                        Direction direction) {
  if (!engine::EngineObject::IsAlive(sceneObject)) return PushEmptyTable(thread);
  const std::vector<CorvendComponent*> candidates = Candidates(sceneObject, includeInactive, direction);
  const std::optional<std::string> target = TargetScriptPath(className);
  // Matches grouped by object, the groups in the order their objects were first met.
  std::vector<std::pair<int32_t, std::vector<int32_t>>> groups;
  // Maps an object id to its index in `groups`. An index stays valid when the vector grows, where
  // a pointer to a group would not.
  std::unordered_map<int32_t, size_t> groupOf;
  for (CorvendComponent* component : candidates) {
    // Initialising runs script code, which may destroy a sibling further down the list.
    if (!engine::EngineObject::IsAlive(component)) continue;
    component->Init();
    if (!IsTypeOrInheritingType(*component, className, target)) continue;
    const int32_t id = CorvendBehaviourRootV2::GetId(component->sceneObject());
    // The size before insertion is the index a new group will get. For matches on objects 7, 9, 7
    // the map becomes 7 to 0 and 9 to 1; the third match finds 7 already there and joins group 0,
    // giving two ids under 7 and one under 9.
    auto [it, added] = groupOf.try_emplace(id, groups.size());
    if (added) groups.emplace_back(id, std::vector<int32_t>{});
    groups[it->second].second.push_back(component->GetCorvendComponentId());
  }
  if (groups.empty()) return PushEmptyTable(thread);
  // The last argument is false for the first group and true for later ones, which extend the same
  // table; that is why the result count is 1 however many groups there are.
  for (size_t i = 0; i < groups.size(); ++i)
    LuauPlugin::PushCorvendComponents(context, thread, groups[i].first, 0, groups[i].second, i > 0);
  return 1;
}

int32_t CorvendBehaviourHelper::GetCorvendComponentInChildren(LuauContext context, Thread thread,
                                                              SceneObject* sceneObject,
                                                              std::string_view className,
                                                              bool includeInactive) {
  return FindOne(context, thread, sceneObject, className, includeInactive, Direction::Children);
}

int32_t CorvendBehaviourHelper::GetCorvendComponentInParent(LuauContext context, Thread thread,
                                                            SceneObject* sceneObject,
                                                            std::string_view className,
                                                            bool includeInactive) {
  return FindOne(context, thread, sceneObject, className, includeInactive, Direction::Parents);
}

int32_t CorvendBehaviourHelper::GetCorvendComponentsInChildren(LuauContext context, Thread thread,
                                                               SceneObject* sceneObject,
                                                               std::string_view className,
                                                               bool includeInactive) {
  return FindAll(context, thread, sceneObject, className, includeInactive, Direction::Children);
}

int32_t CorvendBehaviourHelper::GetCorvendComponentsInParent(LuauContext context, Thread thread,
                                                             SceneObject* sceneObject,
                                                             std::string_view className,
                                                             bool includeInactive) {
  return FindAll(context, thread, sceneObject, className, includeInactive, Direction::Parents);
}

int32_t CorvendBehaviourHelper::AddCorvendComponent(LuauContext context, Thread thread,
                                                    SceneObject* sceneObject,
                                                    std::optional<std::string_view> className) {
  // An absent name is refused here, before the later checks dereference it.
  if (!className) return Refuse(thread, "Error: AddCorvendComponent takes a parameter");
  CorvendBuildInfo* info = CorvendBuildInfo::Instance();
  if (info == nullptr || !info->HasCorvendBehaviourClass(*className))
    return Refuse(thread,
                  "Error: AddCorvendComponent - Corvend component " + Quoted(*className) + " not found");
  CorvendComponent* component = nullptr;
  try {
    // Build info paths lack the "Assets/" root: "Game/B.lua" becomes "Assets/Game/B.lua".
    component = CorvendComponent::Create(sceneObject, "Assets/" + info->GetScriptPath(*className), context);
  } catch (const std::exception& e) {
    // A throwing Create is turned into the same outcome as a refusal, so the exception does not
    // travel on into the caller.
    core::ThreadDataManager::Error(thread);
    engine::Debug::LogError("Error: AddCorvendComponent - " + Quoted(*className) + ": " + e.what());
    return 0;
  }
  // Create can succeed and still leave the object without an id, as on an inactive object. The
  // call is then refused, but the new component stays attached.
  if (!CorvendBehaviourRootV2::HasId(sceneObject))
    return Refuse(thread, "Error: AddCorvendComponent - Failed to add " + Quoted(*className));
  LuauPlugin::PushCorvendComponent(context, thread, CorvendBehaviourRootV2::GetId(sceneObject),
                                   component->GetCorvendComponentId());
  return 1;
}

// The 0 comes from Refuse, and GetTypeFromTypeName compares against it, so the two results must
// stay distinct.
int32_t CorvendBehaviourHelper::BypassIfTypeStringIsAllowed(std::string_view typeName, LuauContext context,
                                                            Thread thread) {
  if (bridge::ReflectionList::IsAllowedFromString(typeName, context)) return -1;
  return Refuse(thread, "[Corvend] Access denied. Component type " + Quoted(typeName) + " not allowed from " +
                            core::ContextName(context) + " context");
}

bool CorvendBehaviourHelper::GetTypeFromTypeName(std::string_view typeName, LuauContext context,
                                                 Thread thread, const object::Type*& type) {
  // Reset first so that a false return leaves the caller with null and not a stale type.
  type = nullptr;
  // The gate runs before resolution, so a denied name gets the access message whether or not such
  // a type exists.
  if (BypassIfTypeStringIsAllowed(typeName, context, thread) == 0) return false;
  type = bridge::BridgeServices::Get().getTypeFromString(typeName);
  if (type != nullptr) return true;
  Refuse(thread,
         "Error: Unknown type " + Quoted(typeName) +
             ". If this is a host type please report it. There is a chance we forgot to add to allow list.");
  return false;
}

// Nil counts as one result. A script can tell it from a refusal, which returns no values:
// select("#", ...) gives 1 here and 0 there.
int32_t CorvendBehaviourHelper::PushNil(Thread thread) {
  core::luau_values::WritePropertyToThreadNull(thread);
  return 1;
}

int32_t CorvendBehaviourHelper::PushEmptyTable(Thread thread) {
  LuauPlugin::PushTableToThread(thread, 0);
  return 1;
}

}  // namespace corvend::api
