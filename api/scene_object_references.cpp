/*
 * Keeps named bundles of engine objects in two forms: the set-up data in bundledReferences, and
 * packed lookups built from it on waking or on the first lookup. An item request goes through
 * FindBundle, then the bundle's index, then a visibility check against the current call context.
 * Components marked static are also entered in a process-wide map on Awake and taken out on
 * OnDestroy, which is how the static lookups find them. SetValue writes both forms so that they
 * stay in step.
 */
#include "api/scene_object_references.h"

#include "api/ui_api.h"
#include "bridge/luau_protection.h"
#include "core/call_context.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/startup_hooks.h"

namespace corvend::api {

using engine::Debug;
using engine::EngineObject;

namespace {

// The context is read at the moment of the call, so the same object can be hidden from one caller
// and handed to the next.
bool BlockedForCaller(const EngineObject* o) {
  return bridge::LuauProtection::IsAccessBlocked(core::CallContext::CurrentContext, o);
}

// An item as the caller sees it: a destroyed asset or object reads as missing, and so
// does a platform object for a Game caller, whoever put it there.
EngineObject* Visible(EngineObject* value) {
  // Liveness is tested first, so the access check is not asked about an object that is already
  // destroyed.
  return EngineObject::IsAlive(value) && !BlockedForCaller(value) ? value : nullptr;
}

}  // namespace

// Holds weak references, so being published does not keep a component alive. Readers must expect
// an entry whose component is gone.
std::unordered_map<std::string, engine::WeakRef<SceneObjectReferences>>& SceneObjectReferences::AllReferences() {
  static std::unordered_map<std::string, engine::WeakRef<SceneObjectReferences>> all;
  return all;
}

// Clears the map only. A component that was published keeps its registered_ flag, and OnDestroy
// copes with finding no entry.
void SceneObjectReferences::ResetStatics() { AllReferences().clear(); }

SceneObjectReferences* SceneObjectReferences::GetReferences(const std::string& bundleKey) {
  auto it = AllReferences().find(bundleKey);
  if (it == AllReferences().end()) return nullptr;
  SceneObjectReferences* found = it->second.Get();
  return found == nullptr || BlockedForCaller(found) ? nullptr : found;
}

// Two checks apply in turn: the component itself must be visible to the caller, and then the item
// inside it.
EngineObject* SceneObjectReferences::GetValue(const std::string& staticKey, const std::string& bundleKey,
                                              const std::string& itemKey) {
  SceneObjectReferences* refs = GetReferences(staticKey);
  if (refs == nullptr) return nullptr;
  return refs->GetValue(bundleKey, itemKey);
}

void SceneObjectReferences::PackBundles() {
  // Once something is packed, later edits made directly to bundledReferences are not picked up;
  // SetValue is the way to change an item. While nothing is packed, each call tries again.
  if (!bundles_.empty()) return;
  for (const SceneObjectArray& array : bundledReferences) {
    auto [it, added] = bundles_.try_emplace(array.key);
    if (!added) {
      Debug::LogError("SceneObjectReferences: bundle key \"" + array.key + "\" is set up twice; the first is used",
                      this);
      continue;
    }
    Bundle& bundle = it->second;
    for (const KeyValueReference& pair : array.keyValuePairs) {
      // The size before the append is the position the new item will get. With the keys x, x, y
      // the second x is skipped before it is appended, so x is 0 and y is 1, and the index still
      // matches items.
      if (!bundle.index.try_emplace(pair.key, bundle.items.size()).second) {
        Debug::LogError("SceneObjectReferences: item key \"" + pair.key + "\" is set up twice in bundle \"" +
                            array.key + "\"; the first is used",
                        this);
        continue;
      }
      bundle.items.emplace_back(pair.key, pair.value);
    }
  }
}

const SceneObjectReferences::Bundle* SceneObjectReferences::FindBundle(const std::string& bundleKey) {
  // Packing here as well lets lookups work on a component that has not woken yet.
  PackBundles();
  auto it = bundles_.find(bundleKey);
  return it == bundles_.end() ? nullptr : &it->second;
}

EngineObject* SceneObjectReferences::GetValue(const std::string& bundleKey, const std::string& itemKey) {
  const Bundle* bundle = FindBundle(bundleKey);
  if (bundle == nullptr) return nullptr;
  auto it = bundle->index.find(itemKey);
  if (it == bundle->index.end()) return nullptr;
  // Checked on each lookup and not when packing, because an item can be destroyed later and
  // callers differ in what they may see.
  return Visible(bundle->items[it->second].second.get());
}

std::vector<EngineObject*> SceneObjectReferences::GetAllValues(const std::string& bundleKey) {
  std::vector<EngineObject*> out;
  const Bundle* bundle = FindBundle(bundleKey);
  if (bundle == nullptr) return out;
  out.reserve(bundle->items.size());
  // A hidden item leaves a null in its place instead of being dropped, so positions still match
  // the set-up order.
  for (const auto& [key, value] : bundle->items) out.push_back(Visible(value.get()));
  return out;
}

void SceneObjectReferences::SetValue(const std::string& bundleKey, const std::string& itemKey, EngineObject* value) {
  for (SceneObjectArray& array : bundledReferences) {
    if (array.key != bundleKey) continue;
    for (KeyValueReference& pair : array.keyValuePairs) {
      if (pair.key != itemKey) continue;
      pair.value = object::Ref<EngineObject>(value);
      // Lookups answer from the packed form, so it changes with the set-up data.
      if (auto b = bundles_.find(bundleKey); b != bundles_.end())
        if (auto i = b->second.index.find(itemKey); i != b->second.index.end())
          b->second.items[i->second].second = pair.value;
      // Within a bundle, the first pair with a key is also the one that packing kept, so the
      // search stops there.
      return;
    }
  }
  // A missing pair is reported and not added.
  Debug::LogError(kMissingPairError, this);
}

void SceneObjectReferences::Awake() {
  if (isStaticInstance) {
    auto& all = AllReferences();
    auto it = all.find(staticBundleId);
    // An entry whose component no longer exists counts as free, so a new component can take over
    // the id.
    if (it == all.end() || it->second.Get() == nullptr) {
      all[staticBundleId] = engine::WeakRef<SceneObjectReferences>(this);
      // staticBundleId is public and can change after this, so the id actually used is kept for
      // OnDestroy.
      registeredId_ = staticBundleId;
      registered_ = true;
    } else {
      Debug::LogError(std::string(kDuplicateInstanceError) + staticBundleId, sceneObject());
    }
  }
  // Also done for a refused duplicate, which still answers lookups made on it directly.
  PackBundles();
}

void SceneObjectReferences::OnDestroy() {
  if (!registered_) return;
  // Only this component's own entry: a refused duplicate leaves the winner registered.
  auto& all = AllReferences();
  // The instance id is compared because, after ResetStatics, another component may have been
  // published under the same id. That entry must survive.
  if (auto it = all.find(registeredId_); it != all.end() && it->second.instanceId() == GetInstanceID()) all.erase(it);
  registered_ = false;
}

// GetValue is registered twice under one name, as the static form with three keys and the member
// form with two. The Overload casts pick which C++ function each entry means.
void RegisterSceneObjectReferences(object::Module& m) {
  using object::Arg;
  using object::Overload;
  using R = SceneObjectReferences;
  using S = std::string;
  object::Register<KeyValueReference>(m, kUIApiNamespace, "KeyValueReference")
      .Constructor<>()
      .Field<&KeyValueReference::key>("key")
      .Field<&KeyValueReference::value>("value");
  object::Register<SceneObjectArray>(m, kUIApiNamespace, "SceneObjectArray")
      .Constructor<>()
      .Field<&SceneObjectArray::key>("key")
      .Field<&SceneObjectArray::keyValuePairs>("keyValuePairs");
  RegisterScriptComponent<R>(m, "SceneObjectReferences")
      .Field<&R::isStaticInstance>("isStaticInstance")
      .Field<&R::staticBundleId>("staticBundleId")
      .Field<&R::bundledReferences>("bundledReferences")
      .Method<&R::GetReferences>("GetReferences", {Arg("bundleKey")})
      .Method<Overload<EngineObject*(const S&, const S&, const S&)>(&R::GetValue)>(
          "GetValue", {Arg("staticKey"), Arg("bundleKey"), Arg("itemKey")})
      .Method<Overload<EngineObject*(const S&, const S&)>(&R::GetValue)>("GetValue",
                                                                        {Arg("bundleKey"), Arg("itemKey")})
      .Method<&R::GetAllValues>("GetAllValues", {Arg("bundleKey")})
      .Method<&R::SetValue>("SetValue", {Arg("bundleKey"), Arg("itemKey"), Arg("value")})
      .Method<&R::PackBundles>("PackBundles");
  engine::StartupHooks::Register(engine::StartupPhase::SubsystemRegistration, "SceneObjectReferences.ResetStatics",
                                 &R::ResetStatics);
}

}  // namespace corvend::api
