/*
 * Reuses copies of template objects, with one pool per template. The static calls forward to the
 * current instance, whose Internal methods do the work. templateLookup_ gives a template's index
 * in templates_, and instanceLookup_ gives the pool that a handed-out copy goes back to. A spawn
 * creates a missing pool, takes an item, places it and switches it on; a release switches it off
 * and returns it. Update forgets destroyed copies, and unloading a scene or destroying the manager
 * drops every pool.
 */
#include "api/pool_manager.h"

#include "api/ui_api.h"
#include "bridge/luau_protection.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/transform.h"

namespace corvend::api {

using engine::Debug;
using engine::EngineObject;
using engine::Quaternion;
using engine::SceneObject;
using engine::Transform;
using engine::Vector3;
using object::Ref;

// Without a manager the call does nothing; the spawning calls answer null in that case.
void PoolManager::PreLoadPool(SceneObject* templateObject, int size) {
  if (PoolManager* m = Instance()) m->InternalPreLoadPool(templateObject, size, nullptr);
}

void PoolManager::PreLoadPool(SceneObject* templateObject, int size, Transform* parent) {
  if (PoolManager* m = Instance()) m->InternalPreLoadPool(templateObject, size, parent);
}

SceneObject* PoolManager::SpawnObject(SceneObject* templateObject) {
  PoolManager* m = Instance();
  return m ? m->InternalSpawnObject(templateObject) : nullptr;
}

SceneObject* PoolManager::SpawnObject(SceneObject* templateObject, const Vector3& worldPosition,
                                      const Quaternion& worldRotation) {
  PoolManager* m = Instance();
  return m ? m->InternalSpawnObject(templateObject, worldPosition, worldRotation, nullptr) : nullptr;
}

SceneObject* PoolManager::SpawnObject(SceneObject* templateObject, Transform* parent) {
  PoolManager* m = Instance();
  // Checked here as well as in the internal call, because the template's transform is read first.
  if (m == nullptr || !EngineObject::IsAlive(templateObject)) return nullptr;
  const Transform* t = templateObject->transform();
  return m->InternalSpawnObject(templateObject, t->position(), t->rotation(), parent);
}

SceneObject* PoolManager::SpawnObject(SceneObject* templateObject, const Vector3& position, const Quaternion& rotation,
                                      Transform* parent) {
  PoolManager* m = Instance();
  return m ? m->InternalSpawnObject(templateObject, position, rotation, parent) : nullptr;
}

void PoolManager::ReleaseObject(SceneObject* clone) {
  if (PoolManager* m = Instance()) m->InternalReleaseObject(clone);
}

// True means refused, with the error already logged. A null or destroyed parent is not refused,
// and neither is a call from a context other than the game's.
bool PoolManager::RefuseParent(Transform* parent) {
  if (!EngineObject::IsAlive(parent) || core::CallContext::CurrentContext != core::LuauContext::Game) return false;
  if (!bridge::LuauProtection::IsProtectedScene(parent->sceneObject()->scene())) return false;
  Debug::LogError(kProtectedParentError);
  return true;
}

bool PoolManager::RefuseTemplate(SceneObject* templateObject) {
  return RefuseProtected(templateObject, kProtectedTemplateError);
}

// The refusals come first and log their error; a template that is null or destroyed is then
// ignored silently.
void PoolManager::InternalPreLoadPool(SceneObject* templateObject, int size, Transform* parent) {
  if (RefuseParent(parent) || RefuseTemplate(templateObject)) return;
  if (!EngineObject::IsAlive(templateObject)) return;
  // A second preload changes nothing: the first pool keeps its size and parent.
  if (templateLookup_.count(templateObject) != 0) {
    Debug::LogError("Pool for template " + templateObject->name() + " has already been created");
    return;
  }
  // The factory holds weak links: a pool must not keep its template or parent alive.
  auto pool = std::make_shared<Pool>(
      [t = engine::WeakRef<SceneObject>(templateObject), p = engine::WeakRef<Transform>(parent)] {
        return InstantiateTemplate(t, p);
      },
      size);
  // The index is taken before the push, so it is that of the new entry: with two pools present the
  // third gets 2. Indexes stay valid because entries are never removed singly; DropAllPools clears
  // the list and the lookup together.
  templateLookup_[templateObject] = templates_.size();
  templates_.push_back({Ref<SceneObject>(templateObject), pool, {}});
  // Started last: its first step makes a copy at once, which may run script code.
  engine::RoutineHandle warm = StartRoutine(pool->Warm(size));
  // Script code run by that first step may have dropped the pools, or made a new one for this
  // template. The handle is therefore stored only if the entry still holds this very pool.
  if (auto it = templateLookup_.find(templateObject); it != templateLookup_.end() && templates_[it->second].pool == pool)
    templates_[it->second].warm = std::move(warm);
  dirty_ = true;
}

SceneObject* PoolManager::InternalSpawnObject(SceneObject* templateObject) {
  if (!EngineObject::IsAlive(templateObject)) return nullptr;
  const Transform* t = templateObject->transform();
  return InternalSpawnObject(templateObject, t->position(), t->rotation(), nullptr);
}

// Position and rotation are in world space even when a parent is given. Null means that the spawn
// was refused or that no live copy could be had.
SceneObject* PoolManager::InternalSpawnObject(SceneObject* templateObject, const Vector3& position,
                                              const Quaternion& rotation, Transform* parent) {
  if (!EngineObject::IsAlive(templateObject)) return nullptr;
  if (RefuseParent(parent) || RefuseTemplate(templateObject)) return nullptr;
  // A template that was never preloaded gets a pool of size 1. The parent is not passed on, as it
  // belongs to this copy and not to later ones.
  if (templateLookup_.count(templateObject) == 0) InternalPreLoadPool(templateObject, 1, nullptr);
  // Looked up again after the preload, which may have been refused or may have run script code
  // that dropped the pools.
  auto found = templateLookup_.find(templateObject);
  if (found == templateLookup_.end()) return nullptr;
  // Held here: making a copy may run script code that drops the pools.
  const std::shared_ptr<Pool> pool = templates_[found->second].pool;
  Ref<SceneObject> copy = pool->GetItem();
  // The item may have been destroyed while it waited, or the template may be gone so that no copy
  // was made. The pool then clears out its gone items and this spawn fails.
  if (!EngineObject::IsAlive(copy.get())) {
    pool->PruneGoneItems();
    return nullptr;
  }
  Transform* t = copy->transform();
  // The parent is checked again because making the copy may have run script code that destroyed
  // it. With none the copy goes to the top level, so it does not stay under the pool's parent.
  t->SetParent(EngineObject::IsAlive(parent) ? parent : nullptr, true);
  t->SetPositionAndRotation(position, rotation);
  // Switched on last, so code that runs on activation already sees the final parent and position.
  copy->SetActive(true);
  instanceLookup_[copy] = pool;
  dirty_ = true;
  return copy.get();
}

void PoolManager::InternalReleaseObject(SceneObject* clone) {
  if (!EngineObject::IsAlive(clone)) return;
  if (RefuseProtected(clone, kProtectedReleaseError)) return;
  // Done before the lookup, so an object that came from no pool is still switched off, though
  // nothing more happens to it.
  clone->SetActive(false);
  auto it = instanceLookup_.find(Ref<SceneObject>(clone));
  if (it == instanceLookup_.end()) return;
  // The item is returned before the entry is erased, because it->first lives inside that entry.
  // Once erased, a second release of the same copy finds nothing and cannot return it twice.
  it->second->ReleaseItem(it->first);
  instanceLookup_.erase(it);
  dirty_ = true;
}

// A destroyed template keeps its entry until the pools are dropped, so it is listed as "null" and
// its name is not read.
void PoolManager::PrintStatus() {
  for (TemplatePool& tp : templates_) {
    const SceneObject* t = tp.templateObject.get();
    const std::string name = EngineObject::IsAlive(t) ? t->name() : std::string("null");
    Debug::LogFormat(engine::LogType::Log, this, kStatusFormat, name, tp.pool->CountUsedItems(), tp.pool->Count());
  }
}

// The pool stays owned by the manager; the pointer must not be kept past a drop of the pools. Null
// when the template has none.
PoolManager::Pool* PoolManager::PoolOf(const SceneObject* templateObject) const {
  auto it = templateLookup_.find(templateObject);
  return it == templateLookup_.end() ? nullptr : templates_[it->second].pool.get();
}

size_t PoolManager::SpawnedCount() {
  // Copies destroyed since the last frame would otherwise still be counted.
  PruneGoneCopies();
  return instanceLookup_.size();
}

Ref<SceneObject> PoolManager::InstantiateTemplate(const engine::WeakRef<SceneObject>& templateObject,
                                                  const engine::WeakRef<Transform>& parent) {
  SceneObject* original = templateObject.Get();
  if (original == nullptr) return nullptr;
  Transform* under = parent.Get();
  // With the parent gone the copy is made without one, so a pool outlives its parent.
  SceneObject* copy = under ? engine::Instantiate(original, under) : engine::Instantiate(original);
  if (copy == nullptr) return nullptr;
  // The reference is taken before the copy is switched off, so it is held while any code reacting
  // to that runs. Copies wait switched off until a spawn.
  Ref<SceneObject> held(copy);
  copy->SetActive(false);
  return held;
}

void PoolManager::DropAllPools() {
  for (TemplatePool& tp : templates_) {
    // The warming routine is stopped first, so it cannot go on making copies for a pool that is
    // being emptied.
    StopRoutine(tp.warm);
    tp.pool->ReleaseAll();
  }
  templates_.clear();
  templateLookup_.clear();
  instanceLookup_.clear();
}

void PoolManager::PruneGoneCopies() {
  std::vector<std::shared_ptr<Pool>> touched;
  for (auto it = instanceLookup_.begin(); it != instanceLookup_.end();) {
    if (EngineObject::IsAlive(it->first.get())) {
      ++it;
      continue;
    }
    // A pool that lost several copies is noted once, so it is pruned once after the loop and not
    // for every copy.
    if (std::find(touched.begin(), touched.end(), it->second) == touched.end()) touched.push_back(it->second);
    it = instanceLookup_.erase(it);
  }
  for (const auto& pool : touched) pool->PruneGoneItems();
  if (!touched.empty()) dirty_ = true;
}

void PoolManager::Awake() {
  // A token of 0 means not subscribed, which keeps a second Awake from adding another handler. The
  // handler ignores which scene was unloaded and drops every pool.
  if (unloadToken_ == 0)
    unloadToken_ = engine::Scene::sceneUnloaded().Add([this](engine::Scene) { DropAllPools(); });
}

void PoolManager::Update() {
  // Once a frame rather than per spawn: a game may hold thousands of copies out.
  PruneGoneCopies();
  // With logging off dirty_ stays set, so turning logStatus on later prints the current state in
  // the next update.
  if (!logStatus || !dirty_) return;
  PrintStatus();
  dirty_ = false;
}

void PoolManager::OnDestroy() {
  // The handler captures this, so it has to be removed before the manager goes away.
  if (unloadToken_ != 0) engine::Scene::sceneUnloaded().Remove(unloadToken_);
  unloadToken_ = 0;
  DropAllPools();
}

void RegisterPoolManager(object::Module& m) {
  using object::Arg;
  using object::Overload;
  using S = SceneObject;
  // PreLoadPool and SpawnObject are overloaded, so each registration names the exact signature it
  // binds. The internal methods give parent a default of null, so a script may leave it out.
  RegisterScriptComponent<PoolManager>(m, "PoolManager")
      .Field<&PoolManager::logStatus>("logStatus")
      .Method<Overload<void(S*, int)>(&PoolManager::PreLoadPool)>("PreLoadPool", {Arg("template"), Arg("size")})
      .Method<Overload<void(S*, int, Transform*)>(&PoolManager::PreLoadPool)>(
          "PreLoadPool", {Arg("template"), Arg("size"), Arg("parent")})
      .Method<Overload<S*(S*)>(&PoolManager::SpawnObject)>("SpawnObject", {Arg("template")})
      .Method<Overload<S*(S*, const Vector3&, const Quaternion&)>(&PoolManager::SpawnObject)>(
          "SpawnObject", {Arg("template"), Arg("worldPosition"), Arg("worldRotation")})
      .Method<Overload<S*(S*, Transform*)>(&PoolManager::SpawnObject)>("SpawnObject",
                                                                      {Arg("template"), Arg("parent")})
      .Method<Overload<S*(S*, const Vector3&, const Quaternion&, Transform*)>(&PoolManager::SpawnObject)>(
          "SpawnObject", {Arg("template"), Arg("position"), Arg("rotation"), Arg("parent")})
      .Method<&PoolManager::ReleaseObject>("ReleaseObject", {Arg("clone")})
      .Method<&PoolManager::InternalPreLoadPool>("InternalPreLoadPool",
                                                 {Arg("template"), Arg("size"), Arg("parent", nullptr)})
      .Method<Overload<S*(S*)>(&PoolManager::InternalSpawnObject)>("InternalSpawnObject", {Arg("template")})
      .Method<Overload<S*(S*, const Vector3&, const Quaternion&, Transform*)>(&PoolManager::InternalSpawnObject)>(
          "InternalSpawnObject", {Arg("template"), Arg("position"), Arg("rotation"), Arg("parent", nullptr)})
      .Method<&PoolManager::InternalReleaseObject>("InternalReleaseObject", {Arg("clone")})
      .Method<&PoolManager::PrintStatus>("PrintStatus");
}

}  // namespace corvend::api
