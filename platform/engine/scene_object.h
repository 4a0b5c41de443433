#pragma once
// SceneObject: an object of a scene, with a name, tag, layer, activation, a transform
// (always its first component) and further components in the order they were added.
//
// Ownership: a scene owns its root objects, a transform owns its children's objects, an
// object owns its components. Raw pointers handed out stay valid while the object is
// live; a Ref keeps a destroyed object allocated (and testing as missing).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/scene.h"

namespace corvend::engine {

// Grows with every pose change of any transform and every layer change (main thread).
// Caches that mirror scene state, such as the physics world, skip their walk when it
// has not moved since they last looked.
std::uint64_t SceneChangeStamp() noexcept;
void BumpSceneChangeStamp() noexcept;

class Transform;
class RectTransform;

class SceneObject final : public EngineObject {
  CORVEND_OBJECT(SceneObject)

 public:
  static constexpr std::string_view kDefaultName = "New SceneObject";

  // Creates a root object in the active scene. Prefer Create; the constructor is public
  // for the object layer's constructors.
  explicit SceneObject(std::string name = std::string(kDefaultName));
  static Ref<SceneObject> Create(std::string name = std::string(kDefaultName));
  // An object whose transform is a RectTransform (UI objects).
  static Ref<SceneObject> CreateWithRectTransform(std::string name = std::string(kDefaultName));

  Transform* transform() const;
  Scene scene() const {
    CheckAlive();
    return Scene(sceneHandle_);
  }

  const std::string& tag() const;
  // Throws std::invalid_argument for a tag that is not defined (Tags::IsDefined).
  void SetTag(std::string_view tag);
  bool CompareTag(std::string_view tag) const;
  int layer() const;
  // Throws std::out_of_range outside 0..31.
  void SetLayer(int layer);

  bool activeSelf() const;
  bool activeInHierarchy() const;
  void SetActive(bool active);

  // Adds a component; creation hooks (Awake, OnEnable) run inside the add when the object
  // is active. Adding a RectTransform replaces the Transform (pose and children kept).
  template <class T, class... A>
  T* AddComponent(A&&... args) {
    static_assert(std::is_base_of_v<Component, T>);
    CheckAlive();
    if constexpr (std::is_same_v<T, RectTransform>) {
      return ReplaceWithRectTransform();
    } else {
      Ref<T> c = MakeRef<T>(std::forward<A>(args)...);
      T* raw = c.get();
      Attach(Ref<Component>(std::move(c)));
      return raw;
    }
  }
  // By registered type (needs a constructor without parameters); null when the type is
  // not a component type or cannot be constructed.
  Component* AddComponent(const object::Type& type);

  template <class T>
  T* GetComponent() const {
    CheckAlive();
    for (const auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
  template <class T>
  bool TryGetComponent(T*& out) const {
    out = GetComponent<T>();
    return out != nullptr;
  }
  template <class T>
  std::vector<T*> GetComponents() const {
    CheckAlive();
    std::vector<T*> out;
    for (const auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return out;
  }
  // Depth-first, this object first; without includeInactive only objects active in the
  // hierarchy are searched.
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const {
    return static_cast<T*>(FindInChildren(Matcher<T>(), includeInactive));
  }
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
    return Cast<T>(FindAllInChildren(Matcher<T>(), includeInactive));
  }
  // This object, then its parent, up to the root.
  template <class T>
  T* GetComponentInParent(bool includeInactive = false) const {
    return static_cast<T*>(FindInParent(Matcher<T>(), includeInactive));
  }
  template <class T>
  std::vector<T*> GetComponentsInParent(bool includeInactive = false) const {
    return Cast<T>(FindAllInParent(Matcher<T>(), includeInactive));
  }

  // The same lookups by registered type (matches the type and types derived from it).
  Component* GetComponent(const object::Type& type) const;
  std::vector<Component*> GetComponents(const object::Type& type) const;
  Component* GetComponentInChildren(const object::Type& type, bool includeInactive = false) const;
  std::vector<Component*> GetComponentsInChildren(const object::Type& type, bool includeInactive = false) const;
  Component* GetComponentInParent(const object::Type& type, bool includeInactive = false) const;
  std::vector<Component*> GetComponentsInParent(const object::Type& type, bool includeInactive = false) const;

  // Every component, in order (the transform first).
  std::vector<Component*> GetAllComponents() const;
  int componentCount() const;
  // Position of a component in the object's list, or -1.
  int GetComponentIndex(const Component* component) const;

  // An active object by name, or by path ("Parent/Child") from a root; null if none.
  static SceneObject* Find(std::string_view name);
  // Active objects with the tag; throws std::invalid_argument for an undefined tag.
  static SceneObject* FindWithTag(std::string_view tag);
  static std::vector<SceneObject*> FindSceneObjectsWithTag(std::string_view tag);

  using ComponentMatch = std::function<bool(const Component*)>;

  // The object's id in the scene file it was loaded from; 0 when made otherwise.
  std::int64_t sceneFileId() const { return sceneFileId_; }
  void SetSceneFileId(std::int64_t id) { sceneFileId_ = id; }

 protected:
  void DestroyNow() override;
  bool IsActiveForFind() const override { return activeInHierarchy_; }

 private:
  friend class Transform;
  friend class Component;
  friend class Behaviour;
  friend struct SceneObjectAccess;

  template <class T>
  static ComponentMatch Matcher() {
    return [](const Component* c) { return dynamic_cast<const T*>(c) != nullptr; };
  }
  template <class T>
  static std::vector<T*> Cast(const std::vector<Component*>& in) {
    std::vector<T*> out;
    out.reserve(in.size());
    for (auto* c : in) out.push_back(static_cast<T*>(c));
    return out;
  }
  static ComponentMatch TypeMatcher(const object::Type& type);

  SceneObject(std::string name, bool rectTransform);
  void Attach(Ref<Component> component);
  RectTransform* ReplaceWithRectTransform();
  Component* FindInChildren(const ComponentMatch& match, bool includeInactive) const;
  std::vector<Component*> FindAllInChildren(const ComponentMatch& match, bool includeInactive) const;
  Component* FindInParent(const ComponentMatch& match, bool includeInactive) const;
  std::vector<Component*> FindAllInParent(const ComponentMatch& match, bool includeInactive) const;

  // Brings cached activeInHierarchy of this subtree to `active` and runs the callbacks.
  void PropagateActivation(bool active);
  // Awake / OnEnable of one behaviour on an object that has just become active.
  static void ActivateBehaviour(Behaviour* b);
  static void DeactivateBehaviour(Behaviour* b);
  // OnDestroy (when awoken) and the end of its routines.
  static void DestroyBehaviourCallbacks(Behaviour* b);
  void RemoveComponent(Component* component);

  std::vector<Ref<Component>> components_;
  Transform* transform_ = nullptr;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  int sceneHandle_ = 0;
  std::int64_t sceneFileId_ = 0;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = true;
  bool destroying_ = false;
};

template <class T>
T* Component::GetComponent() const {
  return sceneObject()->GetComponent<T>();
}
template <class T>
std::vector<T*> Component::GetComponents() const {
  return sceneObject()->GetComponents<T>();
}

}  // namespace corvend::engine
