#pragma once

// Object pools: per template, a list of inactive copies handed out and taken back, so
// games spawn projectiles, effects and list rows without creating and destroying scene
// objects each time. ObjectPool<T> carries the mechanics for any item type; PoolManager
// keeps the scene objects' pools in one scene-wide manager and drops them all whenever
// any scene unloads. Main thread only.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/singleton.h"
#include "platform/engine/debug.h"
#include "platform/engine/event.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/routine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/vector.h"
#include "platform/object/registration.h"

namespace corvend::engine {
class Transform;
}

namespace corvend::api {

namespace detail {

template <class T>
struct IsRef : std::false_type {};
template <class U>
struct IsRef<object::Ref<U>> : std::true_type {
  using Element = U;
};

// A null reference or a destroyed engine object can never be handed out again.
template <class T>
bool IsGoneItem(const T& item) {
  if constexpr (IsRef<T>::value) {
    using U = typename IsRef<T>::Element;
    if constexpr (std::is_base_of_v<engine::EngineObject, U>) return !engine::EngineObject::IsAlive(item.get());
    else return item == nullptr;
  } else if constexpr (std::is_pointer_v<T>) {
    return item == nullptr;
  } else {
    return false;
  }
}

template <class T>
std::string ItemText(const T& item) {
  if constexpr (IsRef<T>::value || std::is_pointer_v<T>) return item ? item->ToString() : std::string();
  else if constexpr (std::is_arithmetic_v<T>) return std::to_string(item);
  else if constexpr (std::is_convertible_v<T, std::string>) return std::string(item);
  else return std::string();
}

}  // namespace detail

template <class T>
class ObjectPoolContainer {
 public:
  explicit ObjectPoolContainer(T item) : item_(std::move(item)) {}

  bool Used() const { return used_; }
  void SetUsed(bool used) { used_ = used; }
  const T& Item() const { return item_; }
  void SetItem(T item) { item_ = std::move(item); }
  bool Destroyed() const { return destroyed_; }
  void MarkDestroyed() { destroyed_ = true; }
  void Consume() { used_ = true; }
  void Release() { used_ = false; }

 private:
  T item_;
  bool used_ = false;
  bool destroyed_ = false;
};

template <class T>
class ObjectPool {
 public:
  using Container = ObjectPoolContainer<T>;
  using Factory = std::function<T()>;
  static constexpr std::string_view kNotInPoolWarning = "This object pool does not contain the item provided: ";
  // Room reserved up front is bounded: the initial size comes from scripts.
  static constexpr int kMaxReserved = 1024;
  // The warm-up makes one item, then waits a frame after every fifth.
  static constexpr int kWarmBatch = 5;

  ObjectPool(Factory factoryFunc, int initialSize) : factoryFunc_(std::move(factoryFunc)) {
    const auto room = static_cast<size_t>(std::clamp(initialSize, 0, kMaxReserved));
    list_.reserve(room);
    lookup_.reserve(room);
  }
  ObjectPool(const ObjectPool&) = delete;
  ObjectPool& operator=(const ObjectPool&) = delete;

  // Makes `capacity` items: the first at once, then five per frame.
  engine::Routine Warm(int capacity) {
    for (int i = 0; i < capacity; ++i) {
      CreateContainer();
      if (i % kWarmBatch == 0) co_await engine::NextFrame{};
    }
  }

  Container& CreateContainer() {
    list_.push_back(std::make_unique<Container>(factoryFunc_()));
    return *list_.back();
  }

  // The next free item after the last one examined, wrapping; a new one when none is.
  T GetItem() {
    Container* chosen = nullptr;
    const size_t n = list_.size();
    for (size_t examined = 0; examined < n; ++examined) {
      lastIndex_ = lastIndex_ + 1 >= n ? 0 : lastIndex_ + 1;
      Container& c = *list_[lastIndex_];
      if (c.Used() || c.Destroyed()) continue;
      if (detail::IsGoneItem(c.Item())) {
        c.MarkDestroyed();
        continue;
      }
      chosen = &c;
      break;
    }
    if (chosen == nullptr) chosen = &CreateContainer();
    chosen->Consume();
    lookup_[chosen->Item()] = chosen;
    return chosen->Item();
  }

  void ReleaseItem(const T& item) {
    auto it = lookup_.find(item);
    if (it == lookup_.end()) {
      engine::Debug::LogWarning(std::string(kNotInPoolWarning) + detail::ItemText(item));
      return;
    }
    it->second->Release();
    lookup_.erase(it);
  }
  // The untyped form; anything that is not a T is not in the pool.
  void ReleaseItem(object::Object* item) {
    if constexpr (detail::IsRef<T>::value) {
      using U = typename detail::IsRef<T>::Element;
      if (auto* typed = dynamic_cast<U*>(item)) return ReleaseItem(T(typed));
    }
    engine::Debug::LogWarning(std::string(kNotInPoolWarning) + (item ? item->ToString() : std::string()));
  }

  void ReleaseAll() {
    for (auto& [item, container] : lookup_) container->Release();
    lookup_.clear();
  }

  // Containers made so far, destroyed ones included.
  int Count() const { return static_cast<int>(list_.size()); }
  // Items handed out, not released and not destroyed.
  int CountUsedItems() {
    PruneGoneItems();
    return static_cast<int>(lookup_.size());
  }
  bool Holds(const T& item) const { return lookup_.count(item) != 0; }
  const std::vector<std::unique_ptr<Container>>& Containers() const { return list_; }

  // A handed-out item that was destroyed leaves the lookup and its container is marked,
  // so counts stay true and the engine object can be freed.
  void PruneGoneItems() {
    for (auto it = lookup_.begin(); it != lookup_.end();) {
      if (detail::IsGoneItem(it->first)) {
        it->second->Release();
        it->second->MarkDestroyed();
        it = lookup_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  std::vector<std::unique_ptr<Container>> list_;
  std::unordered_map<T, Container*> lookup_;
  Factory factoryFunc_;
  size_t lastIndex_ = 0;
};

class PoolManager final : public core::Singleton<PoolManager> {
  CORVEND_OBJECT(PoolManager)

 public:
  using Pool = ObjectPool<object::Ref<engine::SceneObject>>;

  static constexpr std::string_view kProtectedParentError =
      "[Corvend] Access denied. Tried to use PoolManager to spawn SceneObject into a protected scene.";
  static constexpr std::string_view kProtectedTemplateError =
      "[Corvend] Access denied. Tried to use PoolManager to copy a SceneObject of a protected scene.";
  static constexpr std::string_view kProtectedReleaseError =
      "[Corvend] Access denied. Tried to use PoolManager to release a SceneObject of a protected scene.";
  static constexpr std::string_view kStatusFormat = "Object Pool for Template: {0} In Use: {1} Total {2}";

  bool logStatus = false;

  // Script-facing forms; each acts on the one manager (nothing when there is none yet).
  static void PreLoadPool(engine::SceneObject* templateObject, int size);
  static void PreLoadPool(engine::SceneObject* templateObject, int size, engine::Transform* parent);
  static engine::SceneObject* SpawnObject(engine::SceneObject* templateObject);
  static engine::SceneObject* SpawnObject(engine::SceneObject* templateObject, const engine::Vector3& worldPosition,
                                          const engine::Quaternion& worldRotation);
  static engine::SceneObject* SpawnObject(engine::SceneObject* templateObject, engine::Transform* parent);
  // The pose is a world pose here as in every spawn; the copy is then a child of parent.
  static engine::SceneObject* SpawnObject(engine::SceneObject* templateObject, const engine::Vector3& position,
                                          const engine::Quaternion& rotation, engine::Transform* parent);
  static void ReleaseObject(engine::SceneObject* clone);

  void InternalPreLoadPool(engine::SceneObject* templateObject, int size, engine::Transform* parent);
  engine::SceneObject* InternalSpawnObject(engine::SceneObject* templateObject);
  engine::SceneObject* InternalSpawnObject(engine::SceneObject* templateObject, const engine::Vector3& position,
                                           const engine::Quaternion& rotation, engine::Transform* parent);
  void InternalReleaseObject(engine::SceneObject* clone);
  void PrintStatus();

  // The pool of a template, or null; the number of pools and of spawned copies in use.
  Pool* PoolOf(const engine::SceneObject* templateObject) const;
  size_t PoolCount() const { return templates_.size(); }
  size_t SpawnedCount();

 protected:
  void Awake() override;
  void Update() override;
  void OnDestroy() override;

 private:
  struct TemplatePool {
    object::Ref<engine::SceneObject> templateObject;
    std::shared_ptr<Pool> pool;
    engine::RoutineHandle warm;
  };

  // The pools' factory: a deactivated copy under parent (at the scene root without one).
  static object::Ref<engine::SceneObject> InstantiateTemplate(const engine::WeakRef<engine::SceneObject>& templateObject,
                                                              const engine::WeakRef<engine::Transform>& parent);
  // Game may not copy from, or place into, the platform's own scenes.
  static bool RefuseTemplate(engine::SceneObject* templateObject);
  static bool RefuseParent(engine::Transform* parent);
  void DropAllPools();
  void PruneGoneCopies();

  std::vector<TemplatePool> templates_;  // in creation order
  std::unordered_map<const engine::SceneObject*, size_t> templateLookup_;
  std::unordered_map<object::Ref<engine::SceneObject>, std::shared_ptr<Pool>> instanceLookup_;
  bool dirty_ = false;
  engine::EventToken unloadToken_ = 0;
};

void RegisterPoolManager(object::Module& m);

}  // namespace corvend::api
