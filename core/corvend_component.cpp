/*
 * Ties a scene component to its Luau counterpart: finds the script, runs it on a thread, hands
 * over its properties, forwards engine callbacks and takes it all down again. Awake calls Init,
 * which pins the thread, initialises dependencies and then passes the properties. Later callbacks
 * go through Guard, so a component that failed to load or was reset stays silent. The plugin knows
 * a component by two numbers, the scene object's id from CorvendBehaviourRootV2 and its own. Those
 * tables, the counters and the queued awake data are shared, and start-up hooks clear them.
 */
#include "core/corvend_component.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "core/core_log.h"
#include "core/core_registration.h"
#include "core/i_asset_bridge.h"
#include "core/luau_core.h"
#include "core/luau_metadata_record.h"
#include "core/luau_plugin.h"
#include "core/luau_state.h"
#include "core/scripting_entry_point.h"
#include "core/string_util.h"
#include "core/thread_data_manager.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/startup_hooks.h"
#include "platform/engine/transform.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"
#include "platform/physics/collider.h"

namespace corvend::core {
namespace {

using Kind = CorvendComponentPropertyType;

// Replaces the first occurrence of `from`, ignoring ASCII case.
std::string ReplaceIgnoreCase(std::string text, std::string_view from, std::string_view to) {
  // Adding on the left keeps the bound right when the text is shorter than the pattern; an
  // unsigned subtraction would wrap. The match may sit anywhere, not just at the end.
  for (size_t i = 0; i + from.size() <= text.size(); ++i) {
    if (StartsWithIgnoreCase(std::string_view(text).substr(i), from)) {
      text.replace(i, from.size(), to);
      return text;
    }
  }
  return text;
}

// Reflection sees the metadata as a record, while the component holds the plain structure; this
// pair converts between them for the registered property.
LuauMetadataRecord StoredMetadata(const CorvendComponent& c) { return LuauMetadataRecord::From(c.metadata); }
void SetStoredMetadata(CorvendComponent& c, const LuauMetadataRecord& record) { c.metadata = record.ToMetadata(); }

// Restores the dependency depth when an initialisation returns or throws.
struct DepthGuard {
  // Holds the caller's counter by reference, so the counter must outlive the guard.
  explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  int& depth_;
};

}  // namespace

// ---- registry ----

int32_t CorvendBehaviourRootV2::GetId(engine::SceneObject* sceneObject) {
  if (sceneObject == nullptr) throw std::invalid_argument("CorvendBehaviourRootV2.GetId: no scene object");
  const int key = sceneObject->GetInstanceID();
  if (const auto it = ids_.find(key); it != ids_.end()) return it->second;
  // Counting starts at 1 after a reset. The counter does not go down when an object leaves, so an
  // id is not handed out twice between resets.
  const int32_t id = ++idGen_;
  ids_.emplace(key, id);
  // The table holds a weak reference, so having an id does not keep a scene object alive.
  idToSceneObject_.emplace(id, engine::WeakRef<engine::SceneObject>(sceneObject));
  return id;
}

int32_t CorvendBehaviourRootV2::GetId(const engine::Component* component) {
  return GetId(component->sceneObject());
}

// Asks without side effects, whereas GetId gives an unknown object a new id.
bool CorvendBehaviourRootV2::HasId(const engine::SceneObject* sceneObject) {
  return sceneObject != nullptr && ids_.count(sceneObject->GetInstanceID()) != 0;
}

engine::SceneObject* CorvendBehaviourRootV2::GetSceneObject(int32_t id) {
  const auto it = idToSceneObject_.find(id);
  return it == idToSceneObject_.end() ? nullptr : it->second.Get();
}

CorvendComponent* CorvendBehaviourRootV2::GetComponent(engine::SceneObject* sceneObject,
                                                       int32_t componentId) {
  // An unknown id arrives from GetSceneObject as null, so this test has to come before the object
  // is touched.
  if (!engine::EngineObject::IsAlive(sceneObject)) return nullptr;
  for (CorvendComponent* component : sceneObject->GetComponents<CorvendComponent>()) {
    if (component->GetCorvendComponentId() == componentId) return component;
  }
  return nullptr;
}

CorvendComponent* CorvendBehaviourRootV2::GetComponent(int32_t id, int32_t componentId) {
  return GetComponent(GetSceneObject(id), componentId);
}

// The ids form a set, so linking the same component twice leaves one entry.
int32_t CorvendBehaviourRootV2::LinkComponentToSceneObject(const CorvendComponent* component) {
  const int32_t id = GetId(component);
  sceneObjectComponentIds_[id].insert(component->GetCorvendComponentId());
  return id;
}

void CorvendBehaviourRootV2::CleanIdOnDestroy(engine::SceneObject* sceneObject,
                                              const CorvendComponent* component) {
  if (!HasId(sceneObject)) return;
  // On an active object a remaining sibling means that this component alone is leaving, so the id
  // is kept. On an inactive object the decision falls to the listed ids below, where a sibling
  // that was never linked does not hold the id.
  if (sceneObject->activeInHierarchy()) {
    for (const CorvendComponent* other : sceneObject->GetComponents<CorvendComponent>()) {
      if (other != component) return;
    }
  }
  const int key = sceneObject->GetInstanceID();
  const int32_t id = ids_.at(key);
  auto set = sceneObjectComponentIds_.find(id);
  if (set != sceneObjectComponentIds_.end()) {
    // Components that left while a sibling stayed are still listed; drop them with the
    // last one, or the object would keep its id for good.
    std::erase_if(set->second, [&](int32_t componentId) {
      if (componentId == component->GetCorvendComponentId()) return true;
      const CorvendComponent* listed = GetComponent(sceneObject, componentId);
      return listed == nullptr || listed == component;
    });
  }
  // The three tables are cleared together, so no id is left pointing at an object that has lost
  // it.
  if (set == sceneObjectComponentIds_.end() || set->second.empty()) {
    ids_.erase(key);
    idToSceneObject_.erase(id);
    sceneObjectComponentIds_.erase(id);
  }
}

// The pointer leads into the table and goes stale when the last component leaves or the tables are
// reset.
const std::set<int32_t>* CorvendBehaviourRootV2::ComponentIds(int32_t id) {
  const auto it = sceneObjectComponentIds_.find(id);
  return it == sceneObjectComponentIds_.end() ? nullptr : &it->second;
}

// Numbering restarts, so an id kept from before the reset may later name a different object.
void CorvendBehaviourRootV2::ResetOnLoad() {
  idGen_ = 0;
  ids_.clear();
  idToSceneObject_.clear();
  sceneObjectComponentIds_.clear();
}

// ---- component ----

CorvendComponent::CorvendComponent() : corvendComponentId_(corvendComponentIdGen_++) {}

// Component ids start again from the first value, so the names stored under the old ids have to go
// with them.
void CorvendComponent::OnReload() {
  QueuedAwakeData.reset();
  corvendComponentIdGen_ = kFirstComponentId;
  componentIdToScriptName_.clear();
  initScratch_.Clear();
}

CorvendComponent* CorvendComponent::Create(engine::SceneObject* sceneObject,
                                           std::string_view path, LuauContext context) {
  CorvendScript* found = LuauScript::LoadCorvendScriptFromPath(path);
  if (found == nullptr) throw std::runtime_error("Failed to load script from file: " + std::string(path));
  return Create(sceneObject, found, context);
}

CorvendComponent* CorvendComponent::Create(engine::SceneObject* sceneObject, CorvendScript* asset,
                                           LuauContext context) {
  // The data must be queued before AddComponent, because on an active object Awake runs inside
  // that call and Init takes the data from the queue.
  QueuedAwakeData = LuauScript::AwakeData{object::Ref<CorvendScript>(asset), context, false};
  CorvendComponent* component = sceneObject->AddComponent<CorvendComponent>();
  if (QueuedAwakeData) {
    // The object is inactive: the creation step runs when it is activated.
    QueuedAwakeData.reset();
    // Init will find no queued data later, so the values are stored on the component itself.
    component->script = object::Ref<CorvendScript>(asset);
    component->scriptPath = asset != nullptr ? asset->m_path : std::string();
    component->context = context;
  }
  return component;
}

// Starts from scriptPath, which can be set without a script asset: "Game/Foo.ts" gives
// "Game/Foo.lua".
std::string CorvendComponent::LuaFilePath() const { return ReplaceIgnoreCase(scriptPath, ".ts", ".lua"); }

std::string CorvendComponent::TypescriptFilePath() const {
  return script ? ReplaceIgnoreCase(script->m_path, ".lua", ".ts") : std::string();
}

// Returns the context a script really runs in. The result is either the given context or
// Protected, so the rule can raise a script but not lower it.
LuauContext CorvendComponent::ApplyContextRule(const engine::SceneObject* sceneObject,
                                               LuauContext context, bool forceContext) {
  // A forced context wins over the scene rule, and without a scene object there is no scene to
  // judge by.
  if (forceContext || !ElevateToProtectedWithinCoreScene || sceneObject == nullptr) return context;
  const engine::Scene scene = sceneObject->scene();
  const std::string name = scene.name();
  if (name != LuauScript::kCoreSceneName && name != LuauScript::kMainMenuSceneName) return context;
  // Objects wake while their scene is being instantiated, before any check on a loaded
  // scene can run: a reserved name from a creator's bundle must not raise them.
  const bool platform = IsPlatformScene ? IsPlatformScene(scene)
                                        : scene.buildIndex() >= 0 || scene.path().empty();
  // A reserved name is not enough by itself. Without an IsPlatformScene callback, the scene must
  // have a build index of 0 or more, or an empty path.
  return platform ? LuauContext::Protected : context;
}

// Tests both the component's own thread and the core, since either can go away while the component
// still receives callbacks.
bool CorvendComponent::Guard() const { return thread != nullptr && LuauCore::IsReady(); }

void CorvendComponent::Init() {
  if (init_) return;
  // Set before any work, which ends dependency cycles: if A initialises B and B refers back to A,
  // the inner call returns at once. A failed initialisation is not tried again either.
  init_ = true;
  // Data queued by Create replaces what the component stored. It is taken off the queue straight
  // away, so that another component initialised further down does not pick it up.
  if (QueuedAwakeData) {
    script = QueuedAwakeData->Script;
    scriptPath = script ? script->m_path : std::string();
    context = QueuedAwakeData->Context;
    forceContext = QueuedAwakeData->ForceContext;
    QueuedAwakeData.reset();
  }
  engine::SceneObject* owner = sceneObject();
  IAssetBridge* bridge = LuauScript::AssetBridge;
  CorvendScript* found = nullptr;
  // Compiled scripts are looked up by lower-case Lua path, so "Assets/Game/Foo.ts" is sought as
  // "assets/game/foo.lua".
  if (bridge != nullptr) found = bridge->GetBinaryFileFromLuaPath(ToLowerAscii(LuaFilePath()));
  if (found == nullptr) {
    // Without a script asset the message points at the bundle; with one, the asset is there and
    // its compiled code is what could not be found.
    if (!script) {
      const bool package = scriptPath.rfind("Assets/CorvendPackage", 0) == 0;
      engine::Debug::LogError("Could not find compiled script from asset bundle '" + scriptPath +
                                  "' for SceneObject " + owner->name() + " (Missing Script Asset) - " +
                                  (package ? "have you published this package?"
                                           : "have you done a full publish of this game?"),
                              owner);
    } else {
      engine::Debug::LogError("Could not find compiled script in code archive '" +
                                  ToLowerAscii(script->m_path) + "' for SceneObject " + owner->name() +
                                  " (Missing Runtime Script Code)",
                              owner);
    }
    return;
  }
  // From here on the component refers to the compiled script that was found, and the later
  // messages use its path.
  script = object::Ref<CorvendScript>(found);
  scriptPath = found->m_path;
  componentIdToScriptName_[corvendComponentId_] = found->name();

  ScriptingEntryPoint::InvokeOnLuauStartup();
  // The context has to be final before the script is loaded, because the thread is created in it
  // and the plugin calls and the reset filter use it afterwards.
  context = ApplyContextRule(owner, context, forceContext);

  // Starting at -1 makes a load that leaves the status untouched count as a failure; 0 is success
  // and 1 is reported as a yield.
  int32_t status = -1;
  thread = LuauScript::LoadAndExecuteScript(owner, context, LuauScriptCacheMode::Cached,
                                            script.get(), status);
  if (status != 0) {
    // Clearing the thread makes Guard false, so later callbacks do not reach a script that did not
    // finish loading.
    thread = nullptr;
    engine::Debug::LogError(status == 1 ? "CorvendComponent constructor cannot yield: " + script->m_path
                                        : "Component failed to load: " + script->m_path,
                            owner);
    return;
  }
  // The component holds its thread until it is destroyed; the pin is its own, so that the
  // unpin there never takes one a callback or a signal binding holds on the same thread.
  LuauPlugin::PinThread(thread);
  // Subscribed before the dependencies are initialised, so a reset that happens meanwhile clears
  // the thread and is noticed there. The callback captures this component, so it must be removed
  // before the component goes away.
  resetSubscription_ = LuauCore::onResetInstance.Add([this](LuauContext c) { OnLuauReset(c); });
  InitCorvendComponent();
  InitTriggerEvents();
}

void CorvendComponent::InitCorvendComponent() {
  const int32_t transformId = ThreadDataManager::GetOrCreateObjectId(object::Value(transform()));
  const int32_t sceneObjectId = CorvendBehaviourRootV2::LinkComponentToSceneObject(this);
  // Comes before the dependencies, so that in a cycle the plugin has already been given this
  // component's ids when another one refers to it.
  LuauPlugin::PrewarmCorvendComponent(context, thread, sceneObjectId, corvendComponentId_, transformId);

  // Each level of a dependency chain nests one initialisation in the next; a long chain
  // would run out of stack, so past the limit dependencies initialise when they wake.
  if (dependencyDepth_ >= kMaxDependencyDepth) {
    // Reaching the limit is not fatal: the error is logged and this component still passes its own
    // properties.
    engine::Debug::LogError("[Corvend] Script component dependency chain deeper than " +
                                std::to_string(kMaxDependencyDepth) + " components at " + sceneObject()->name() +
                                " (" + metadata.name + "); its references further down are not initialised first",
                            sceneObject());
  } else {
    const DepthGuard guard(dependencyDepth_);
    // A component that is listed twice or already initialised costs nothing, since Init returns at
    // once.
    for (CorvendComponent* dependency : GetDependencies()) dependency->Init();
  }
  // A dependency's reset or failure may have silenced this component meanwhile.
  if (thread == nullptr) return;

  // Object-typed properties are held to the allow-list, and the objects they hold to the
  // context's reach; changes go to a copy.
  std::optional<std::vector<LuauMetadataProperty>> filtered;
  const std::vector<LuauMetadataProperty>& all = metadata.properties;
  // Walks from the end so that an erase leaves the remaining indices of the copy in step with the
  // original: with four properties, erasing index 2 shifts only index 3, which is already done.
  for (size_t i = all.size(); i-- > 0;) {
    const LuauMetadataProperty& property = all[i];
    std::string_view refused;
    if (property.type == "object" && !IsObjectTypeAllowed(property.objectType, context)) {
      refused = property.objectType;
    } else if (property.type == "Array" && property.items &&
               property.ArrayElementComponentType() == Kind::CorvendObject &&
               !IsObjectTypeAllowed(property.items->objectType, context)) {
      refused = property.items->objectType;
    } else {
      if (std::optional<LuauMetadataProperty> reachable = WithoutUnreachableReferences(property)) {
        // The copy is made at the first change only. An unreachable reference leaves the property
        // in place as nil, whereas a type that is not allowed removes the property altogether.
        if (!filtered) filtered = all;
        (*filtered)[i] = std::move(*reachable);
      }
      continue;
    }
    engine::Debug::LogError("[Corvend] Skipping CorvendBehaviour property \"" + property.name +
                                "\": Type \"" + std::string(refused) + "\" is not allowed",
                            sceneObject());
    if (!filtered) filtered = all;
    filtered->erase(filtered->begin() + static_cast<std::ptrdiff_t>(i));
  }
  const std::vector<LuauMetadataProperty>& properties = filtered ? *filtered : all;

  std::vector<LuauMetadataPropertyMarshalDto> records;
  records.reserve(properties.size());
  for (const LuauMetadataProperty& property : properties) {
    records.push_back(property.AsStructDto(thread, initScratch_));
  }
  LuauPlugin::InitializeCorvendComponent(context, thread, sceneObjectId, corvendComponentId_, records);
  // The records were built with this scratch storage, so it is cleared only after the plugin call
  // has returned.
  initScratch_.Clear();
}

// Lists the script components that the properties refer to, singly or in arrays. The pointers do
// not own their targets and the same component may appear more than once.
std::vector<CorvendComponent*> CorvendComponent::GetDependencies() const {
  std::vector<CorvendComponent*> out;
  const auto add = [&](const object::Ref<object::Object>& reference) {
    // A reference that is not a live script component is no dependency.
    auto* component = dynamic_cast<CorvendComponent*>(reference.get());
    if (component != nullptr && engine::EngineObject::IsAlive(component)) out.push_back(component);
  };
  for (const LuauMetadataProperty& property : metadata.properties) {
    const Kind kind = property.ComponentType();
    if (kind == Kind::CorvendComponent && property.serializedObject) {
      add(property.serializedObject);
    } else if (kind == Kind::CorvendArray && property.items &&
               property.ArrayElementComponentType() == Kind::CorvendComponent) {
      for (const object::Ref<object::Object>& reference : property.items->objectRefs) {
        if (reference) add(reference);
      }
    }
  }
  return out;
}

void CorvendComponent::InitTriggerEvents() {
  // Stay events come through a separate helper component, which is added only when the script
  // handles them.
  if (!HasCorvendMethod(CorvendTriggerStay)) return;
  auto* events = sceneObject()->AddComponent<CorvendComponentTriggerEvents>();
  events->AttachReceiver(this);
}

// Answers are cached for each update type. Without a thread the result is false but is not stored,
// so asking too early does not fix the answer.
bool CorvendComponent::HasCorvendMethod(CorvendComponentUpdateType updateType) {
  if (const auto it = hasCorvendUpdateMethods_.find(updateType); it != hasCorvendUpdateMethods_.end()) {
    return it->second;
  }
  if (thread == nullptr) return false;
  const bool has = LuauPlugin::HasCorvendMethod(context, thread, CorvendBehaviourRootV2::GetId(this),
                                                corvendComponentId_, updateType);
  hasCorvendUpdateMethods_[updateType] = has;
  return has;
}

// Later writes pass the same reference check as the initial properties, so an unreachable object
// cannot slip in through an update.
void CorvendComponent::WriteProperty(const LuauMetadataProperty& property) {
  if (!Guard()) return;
  const std::optional<LuauMetadataProperty> reachable = WithoutUnreachableReferences(property);
  (reachable ? *reachable : property)
      .WriteToComponent(context, thread, CorvendBehaviourRootV2::GetId(this), corvendComponentId_);
}

std::optional<LuauMetadataProperty> CorvendComponent::WithoutUnreachableReferences(
    const LuauMetadataProperty& property) const {
  // A scene's links, or a platform script, may point at objects out of this context's
  // reach; they read as nil.
  const auto unreachable = [&](const object::Ref<object::Object>& reference) {
    // An empty reference does not count as unreachable, so it causes neither a copy nor a warning.
    return reference && !IsObjectReferenceAllowed(*reference, context);
  };
  // Staying empty tells the caller that the original property can be used unchanged.
  std::optional<LuauMetadataProperty> copy;
  if (property.ComponentType() == Kind::CorvendObject && unreachable(property.serializedObject)) {
    copy = property;
    copy->serializedObject = nullptr;
  } else if (property.ComponentType() == Kind::CorvendArray && property.items &&
             property.ArrayElementComponentType() == Kind::CorvendObject &&
             std::any_of(property.items->objectRefs.begin(), property.items->objectRefs.end(), unreachable)) {
    // Unreachable entries are set to null instead of being removed, so the array keeps its length
    // and the other elements their positions.
    copy = property;
    for (object::Ref<object::Object>& reference : copy->items->objectRefs)
      if (unreachable(reference)) reference = nullptr;
  }
  if (copy) {
    // One warning is logged for the property, however many array elements were refused.
    engine::Debug::LogWarning("[Corvend] CorvendBehaviour property \"" + property.name + "\" of " +
                                  sceneObject()->name() + " refers to an object this script may not use; it reads as nil",
                              sceneObject());
  }
  return copy;
}

// Callers check Guard first, because the thread is passed on without a test here.
void CorvendComponent::InvokeCorvendLifecycle(CorvendComponentUpdateType type) {
  LuauPlugin::UpdateIndividualCorvendComponent(context, thread, CorvendBehaviourRootV2::GetId(this),
                                               corvendComponentId_, type, 0.0f, true);
}

// The plugin receives the contact as an object id registered for this thread, with -1 standing for
// no object. As with lifecycle calls, Guard is the caller's duty.
void CorvendComponent::InvokeCorvendCollision(CorvendComponentUpdateType type, object::Object* contact) {
  // A platform object touching a Game script's object reaches it as nil.
  const int32_t contactId = contact != nullptr && IsObjectReachable(*contact, context)
                                ? ThreadDataManager::AddObjectReference(thread, object::Value(contact))
                                : -1;
  LuauPlugin::UpdateCollisionCorvendComponent(context, thread, CorvendBehaviourRootV2::GetId(this),
                                              corvendComponentId_, type, contactId);
}

void CorvendComponent::Awake() {
  Init();
  // Init may have failed without throwing, so Guard decides whether there is a script to call.
  if (Guard()) InvokeCorvendLifecycle(CorvendAwake);
}

void CorvendComponent::OnEnable() {
  if (!Guard()) return;
  // The plugin learns the new state before the script's own enabled method runs.
  LuauPlugin::SetCorvendComponentEnabled(context, thread, CorvendBehaviourRootV2::GetId(this),
                                         corvendComponentId_, true);
  InvokeCorvendLifecycle(CorvendEnabled);
}

void CorvendComponent::Start() {
  if (Guard()) InvokeCorvendLifecycle(CorvendStart);
}

void CorvendComponent::OnDisable() {
  if (!Guard()) return;
  // The order matches OnEnable: state first, then the script's method.
  LuauPlugin::SetCorvendComponentEnabled(context, thread, CorvendBehaviourRootV2::GetId(this),
                                         corvendComponentId_, false);
  InvokeCorvendLifecycle(CorvendDisabled);
}

void CorvendComponent::OnCollisionEnter(physics::Collision& collision) {
  // Collision callbacks pass the collision record as the contact, while the trigger callbacks pass
  // the other collider itself.
  if (Guard()) InvokeCorvendCollision(CorvendCollisionEnter, &collision);
}
void CorvendComponent::OnCollisionStay(physics::Collision& collision) {
  if (Guard()) InvokeCorvendCollision(CorvendCollisionStay, &collision);
}
void CorvendComponent::OnCollisionExit(physics::Collision& collision) {
  if (Guard()) InvokeCorvendCollision(CorvendCollisionExit, &collision);
}
void CorvendComponent::OnTriggerEnter(physics::Collider& other) {
  if (Guard()) InvokeCorvendCollision(CorvendTriggerEnter, &other);
}
void CorvendComponent::OnTriggerExit(physics::Collider& other) {
  if (Guard()) InvokeCorvendCollision(CorvendTriggerExit, &other);
}
// Called by the helper component, which may still deliver events after a reset; Guard then drops
// them.
void CorvendComponent::OnTriggerStayReceiver(physics::Collider* other) {
  if (Guard()) InvokeCorvendCollision(CorvendTriggerStay, other);
}

void CorvendComponentTriggerEvents::OnTriggerStay(physics::Collider& other) {
  // The helper is added to the object before its receiver is attached, so the receiver can still
  // be null.
  if (receiver_ != nullptr) receiver_->OnTriggerStayReceiver(&other);
}

void CorvendComponent::Unsubscribe() {
  if (resetSubscription_ != 0) LuauCore::onResetInstance.Remove(resetSubscription_);
  // Zero marks the absence of a subscription. A reset and a later destruction both come through
  // here, and the second call must do nothing.
  resetSubscription_ = 0;
}

void CorvendComponent::OnDestroy() {
  // The name and the subscription are removed ahead of the Guard check because they can exist even
  // when the script itself is silent.
  componentIdToScriptName_.erase(corvendComponentId_);
  Unsubscribe();
  // Stored references may form cycles between components; a destroyed one lets go.
  struct ReleaseReferences {
    LuauMetadata& metadata;
    // Runs on each way out, including the early return below, and only after the plugin calls are
    // finished, so the references last through the script's destroy method.
    ~ReleaseReferences() {
      for (LuauMetadataProperty& property : metadata.properties) {
        property.serializedObject = nullptr;
        if (property.items) property.items->objectRefs.clear();
      }
    }
  } release{metadata};
  if (!Guard()) return;
  engine::SceneObject* owner = sceneObject();
  // Taken before CleanIdOnDestroy, since asking afterwards could give the dying object a fresh id.
  const int32_t id = CorvendBehaviourRootV2::GetId(owner);
  InvokeCorvendLifecycle(CorvendDestroy);
  LuauPlugin::RemoveCorvendComponent(context, thread, id, corvendComponentId_);
  CorvendBehaviourRootV2::CleanIdOnDestroy(owner, this);
  // The member is cleared before the thread is destroyed, so a callback arriving in between finds
  // Guard false.
  void* const own = thread;
  thread = nullptr;
  // The thread is released only while its context is still active. The unpin matches the pin made
  // in Init and comes before the destruction.
  if (LuauState::IsContextActive(context)) {
    LuauPlugin::UnpinThread(own);
    LuauPlugin::DestroyThread(own);
  }
}

void CorvendComponent::OnLuauReset(LuauContext resetContext) {
  // Resets are announced for each context, and a component reacts to its own alone. The pointer is
  // dropped without an unpin, and since init_ stays set, a later Init does not load the script
  // again.
  if (resetContext != context) return;
  thread = nullptr;
  Unsubscribe();
}

// ---- registration ----

void RegisterComponentTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Brings in the engine types that the classes below name as their base. It has its own once
    // flag, so it does not matter whether it has already run.
    RegisterCoreTypes();
    using object::LuauAPIAttribute;
    constexpr int32_t kProtectedOnly = ToInt(LuauContext::Protected);
    object::Module& module = object::DefineModule("Corvend.Components");
    // The record types come before the component whose "metadata" property uses them.
    RegisterLuauMetadataRecordTypes(module);
    object::Register<CorvendComponent>(module, "Corvend", "CorvendComponent")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Field<&CorvendComponent::script>("script")
        .Field<&CorvendComponent::scriptPath>("scriptPath")
        .Field<&CorvendComponent::forceContext>("forceContext")
        .Property<&StoredMetadata, &SetStoredMetadata>("metadata")
        .Method<&CorvendComponent::Init>("Init")
        .Method<&CorvendComponent::GetCorvendComponentName>("GetCorvendComponentName")
        .Method<&CorvendComponent::GetCorvendComponentId>("GetCorvendComponentId")
        .Attribute(LuauAPIAttribute(kProtectedOnly));
    object::Register<CorvendComponentTriggerEvents>(module, "Corvend", "CorvendComponentTriggerEvents")
        .Base<engine::Behaviour>()
        .Constructor<>();
  });
}

void RegisterComponentStartupHooks() {
  using engine::StartupHooks;
  using engine::StartupPhase;
  // Component ids and scene object ids are reset in the same phase, because the plugin is given
  // both numbers to name a component.
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "CorvendComponent.OnReload",
                         &CorvendComponent::OnReload);
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "CorvendBehaviourRootV2.ResetOnLoad",
                         &CorvendBehaviourRootV2::ResetOnLoad);
}

}  // namespace corvend::core
