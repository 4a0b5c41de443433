/*
 * Keeps scene objects, their component lists and their cached activation state, and carries out
 * lookup, activation and destruction over the object tree. A new object enters the root list of
 * the active scene; from there walks go down through a transform's children and up through its
 * parent's owner. Attach and PropagateActivation switch behaviours on, and both count on
 * activeInHierarchy_ being set before a callback runs. DestroyNow runs its callbacks first and
 * takes the tree apart afterwards. Callbacks can re-enter these methods, so the loops that run
 * them work on held references and copied lists.
 */
#include "platform/engine/scene_object.h"

#include <stdexcept>

#include "platform/engine/detail/engine_access.h"
#include "platform/engine/layers.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/transform.h"
#include "platform/object/member.h"
#include "platform/object/value.h"

namespace corvend::engine {

namespace {
// Starts at 1, so a cache that remembers 0 as "not looked yet" sees a difference on its first
// check.
std::uint64_t g_sceneChangeStamp = 1;
}  // namespace

std::uint64_t SceneChangeStamp() noexcept { return g_sceneChangeStamp; }
void BumpSceneChangeStamp() noexcept { ++g_sceneChangeStamp; }
namespace {

std::vector<int> SearchedScenes() { return detail::SearchableSceneHandles(); }

// Depth-first over active objects of every searched scene until visit returns false.
bool VisitActive(SceneObject* o, const std::function<bool(SceneObject*)>& visit) {
  // True means "carry on", so an inactive object is passed over together with its subtree while
  // its siblings are still visited. False from visit unwinds through all levels and ends the walk.
  if (!o->activeInHierarchy()) return true;
  if (!visit(o)) return false;
  Transform* t = o->transform();
  for (int i = 0; i < t->childCount(); ++i)
    if (!VisitActive(t->GetChild(i)->sceneObject(), visit)) return false;
  return true;
}

void VisitAllActive(const std::function<bool(SceneObject*)>& visit) {
  for (int handle : SearchedScenes())
    for (SceneObject* root : detail::Roots(handle))
      if (!VisitActive(root, visit)) return;
}

// Makes a misspelt tag an error instead of a search that quietly finds nothing.
void RequireDefinedTag(std::string_view tag) {
  if (!Tags::IsDefined(tag)) throw std::invalid_argument("Tag: " + std::string(tag) + " is not defined.");
}

}  // namespace

SceneObject::SceneObject(std::string name) : SceneObject(std::move(name), false) {}

// Sets up the transform by hand instead of through Attach: its owner is linked, transform_ borrows
// the pointer, and components_ takes the ownership as entry 0. The object joins the scene's roots
// last, when its transform is in place for walks that reach it. The default active flags are right
// here because a root has no parent that could be inactive.
SceneObject::SceneObject(std::string name, bool rectTransform) : EngineObject(std::move(name)) {
  sceneHandle_ = detail::ActiveSceneHandle();
  Ref<Transform> t = rectTransform ? Ref<Transform>(MakeRef<RectTransform>()) : MakeRef<Transform>();
  t->owner_ = this;
  transform_ = t.get();
  components_.push_back(std::move(t));
  detail::AddRoot(sceneHandle_, this);
}

Ref<SceneObject> SceneObject::Create(std::string name) { return MakeRef<SceneObject>(std::move(name)); }

Ref<SceneObject> SceneObject::CreateWithRectTransform(std::string name) {
  // The constructor taking the flag is private, so it is called directly from this member.
  return Ref<SceneObject>(new SceneObject(std::move(name), true));
}

Transform* SceneObject::transform() const {
  CheckAlive();
  return transform_;
}

const std::string& SceneObject::tag() const {
  CheckAlive();
  return tag_;
}

void SceneObject::SetTag(std::string_view tag) {
  CheckAlive();
  RequireDefinedTag(tag);
  tag_ = std::string(tag);
}

bool SceneObject::CompareTag(std::string_view tag) const {
  CheckAlive();
  return tag_ == tag;
}

int SceneObject::layer() const {
  CheckAlive();
  return layer_;
}

void SceneObject::SetLayer(int layer) {
  CheckAlive();
  if (layer < 0 || layer >= Layers::kCount)
    throw std::out_of_range("Layer " + std::to_string(layer) + " of '" + name_ + "' is outside 0 to 31.");
  // Setting the layer it already has leaves the stamp alone and spares the caches a needless walk.
  if (layer_ != layer) BumpSceneChangeStamp();
  layer_ = layer;
}

bool SceneObject::activeSelf() const {
  CheckAlive();
  return activeSelf_;
}

bool SceneObject::activeInHierarchy() const {
  CheckAlive();
  return activeInHierarchy_;
}

// Records the object's own flag, then works out the effective state from the parent. Switching on
// a child of an inactive parent sets activeSelf_ to true but leaves activeInHierarchy_ false, so
// no callback runs until the parent is activated. Calls on an object under destruction are
// ignored.
void SceneObject::SetActive(bool active) {
  CheckAlive();
  if (activeSelf_ == active || destroying_) return;
  activeSelf_ = active;
  Transform* parent = transform_->parent_;
  bool now = active && (!parent || parent->owner_->activeInHierarchy_);
  if (now != activeInHierarchy_) PropagateActivation(now);
}

// Works in three passes: collect the objects whose state changes, set all their flags, then run
// the callbacks. The references in affected keep the objects allocated even if a callback destroys
// some of them.
void SceneObject::PropagateActivation(bool active) {
  Ref<SceneObject> hold(this);
  std::vector<Ref<SceneObject>> affected;
  std::function<void(SceneObject*)> collect = [&](SceneObject* o) {
    affected.emplace_back(o);
    for (auto& child : o->transform_->children_) {
      // Objects inactive by themselves stay inactive either way.
      if (active ? child->activeSelf_ : child->activeInHierarchy_) collect(child.get());
    }
  };
  collect(this);
  // Flags change before the first callback, so a callback looking at another object of the subtree
  // sees the new state there too.
  for (auto& o : affected) o->activeInHierarchy_ = active;
  for (auto& o : affected) {
    // An earlier callback may have destroyed this object or toggled it back; the nested call has
    // then dealt with it.
    if (o->IsDestroyed() || o->destroying_ || o->activeInHierarchy_ != active) continue;
    auto components = o->components_;  // callbacks may add or remove components
    for (auto& c : components) {
      if (o->activeInHierarchy_ != active) break;  // a callback toggled it again
      auto* b = dynamic_cast<Behaviour*>(c.get());
      // The copied list can still hold a component that was removed meanwhile, so its life and
      // owner are checked again.
      if (!b || b->IsDestroyed() || b->owner_ != o.get()) continue;
      if (active)
        ActivateBehaviour(b);
      else
        DeactivateBehaviour(b);
    }
  }
}

// Owner and list entry are set before activation, so Awake and OnEnable can already reach the
// object and its other components. On an inactive object the behaviour waits for
// PropagateActivation.
void SceneObject::Attach(Ref<Component> component) {
  Component* c = component.get();
  c->owner_ = this;
  components_.push_back(std::move(component));
  if (auto* b = dynamic_cast<Behaviour*>(c); b && activeInHierarchy_ && !destroying_) ActivateBehaviour(b);
}

// Types are compared by address, so each type is expected to have a single Type object. The first
// constructor without parameters is used; a type without one yields null.
Component* SceneObject::AddComponent(const object::Type& type) {
  CheckAlive();
  if (!object::TypeOf<Component>().IsAssignableFrom(type) || type.IsAbstract()) return nullptr;
  if (&type == &object::TypeOf<RectTransform>()) return ReplaceWithRectTransform();
  if (&type == &object::TypeOf<Transform>()) return nullptr;  // there is one already
  for (const object::Constructor* ctor : type.Constructors()) {
    if (!ctor->Parameters().empty()) continue;
    object::Value made = ctor->Invoke({});
    Ref<Component> c = made.GetRef<Component>();
    if (!c) return nullptr;
    // Taken before Attach, which moves the reference away.
    Component* raw = c.get();
    Attach(std::move(c));
    return raw;
  }
  return nullptr;
}

// Swaps the transform in place and returns the present one if it is a RectTransform already. The
// pose and hierarchy are copied while the old transform is still intact, and slot 0 is reused so
// that the transform stays the first component.
RectTransform* SceneObject::ReplaceWithRectTransform() {
  if (auto* r = dynamic_cast<RectTransform*>(transform_)) return r;
  Ref<RectTransform> r = MakeRef<RectTransform>();
  r->owner_ = this;
  r->CopyPoseAndHierarchyFrom(*transform_);
  // Overwriting the slot drops the list's reference; this one keeps the old transform allocated
  // until it has been marked destroyed.
  Ref<Component> old = components_[0];
  components_[0] = r;
  transform_ = r.get();
  old->MarkDestroyedAsPart();
  r->MarkDirty();
  r->OnLocalPositionSet();  // keep the pose: the anchored position follows it
  return r.get();
}

// Drops the list's reference only and runs no callbacks. A component that is not in the list
// changes nothing.
void SceneObject::RemoveComponent(Component* component) {
  std::erase_if(components_, [component](const Ref<Component>& c) { return c.get() == component; });
}

SceneObject::ComponentMatch SceneObject::TypeMatcher(const object::Type& type) {
  // The type is captured by reference, so a matcher must not outlive it. The callers here use it
  // up within one call.
  return [&type](const Component* c) { return type.IsAssignableFrom(c->GetType()); };
}

// Matches through the registered class tree, unlike the template version, which uses dynamic_cast.
// The first match in component order wins, whether the object is active or not.
Component* SceneObject::GetComponent(const object::Type& type) const {
  CheckAlive();
  for (const auto& c : components_)
    if (type.IsAssignableFrom(c->GetType())) return c.get();
  return nullptr;
}

std::vector<Component*> SceneObject::GetComponents(const object::Type& type) const {
  CheckAlive();
  std::vector<Component*> out;
  for (const auto& c : components_)
    if (type.IsAssignableFrom(c->GetType())) out.push_back(c.get());
  return out;
}

Component* SceneObject::GetComponentInChildren(const object::Type& type, bool includeInactive) const {
  return FindInChildren(TypeMatcher(type), includeInactive);
}
std::vector<Component*> SceneObject::GetComponentsInChildren(const object::Type& type, bool includeInactive) const {
  return FindAllInChildren(TypeMatcher(type), includeInactive);
}
Component* SceneObject::GetComponentInParent(const object::Type& type, bool includeInactive) const {
  return FindInParent(TypeMatcher(type), includeInactive);
}
std::vector<Component*> SceneObject::GetComponentsInParent(const object::Type& type, bool includeInactive) const {
  return FindAllInParent(TypeMatcher(type), includeInactive);
}

std::vector<Component*> SceneObject::GetAllComponents() const {
  CheckAlive();
  std::vector<Component*> out;
  for (const auto& c : components_) out.push_back(c.get());
  return out;
}

int SceneObject::componentCount() const {
  CheckAlive();
  return static_cast<int>(components_.size());
}

int SceneObject::GetComponentIndex(const Component* component) const {
  CheckAlive();
  for (size_t i = 0; i < components_.size(); ++i)
    if (components_[i].get() == component) return static_cast<int>(i);
  return -1;
}

Component* SceneObject::FindInChildren(const ComponentMatch& match, bool includeInactive) const {
  CheckAlive();
  // An inactive start object ends the search at once, since nothing below it can be active in the
  // hierarchy.
  if (!includeInactive && !activeInHierarchy_) return nullptr;
  for (const auto& c : components_)
    if (match(c.get())) return c.get();
  for (const auto& child : transform_->children_)
    if (Component* found = child->FindInChildren(match, includeInactive)) return found;
  return nullptr;
}

std::vector<Component*> SceneObject::FindAllInChildren(const ComponentMatch& match, bool includeInactive) const {
  CheckAlive();
  std::vector<Component*> out;
  // One recursive walk fills a single vector, so the results come out with a parent's components
  // ahead of its children's.
  std::function<void(const SceneObject*)> walk = [&](const SceneObject* o) {
    if (!includeInactive && !o->activeInHierarchy_) return;
    for (const auto& c : o->components_)
      if (match(c.get())) out.push_back(c.get());
    for (const auto& child : o->transform_->children_) walk(child.get());
  };
  walk(this);
  return out;
}

Component* SceneObject::FindInParent(const ComponentMatch& match, bool includeInactive) const {
  CheckAlive();
  for (const SceneObject* o = this; o; o = o->transform_->parent_ ? o->transform_->parent_->owner_ : nullptr) {
    // Skips and climbs on instead of stopping, because an ancestor of an inactive object may well
    // be active.
    if (!includeInactive && !o->activeInHierarchy_) continue;
    for (const auto& c : o->components_)
      if (match(c.get())) return c.get();
  }
  return nullptr;
}

std::vector<Component*> SceneObject::FindAllInParent(const ComponentMatch& match, bool includeInactive) const {
  CheckAlive();
  std::vector<Component*> out;
  for (const SceneObject* o = this; o; o = o->transform_->parent_ ? o->transform_->parent_->owner_ : nullptr) {
    if (!includeInactive && !o->activeInHierarchy_) continue;
    for (const auto& c : o->components_)
      if (match(c.get())) out.push_back(c.get());
  }
  return out;
}

// A name without a slash is looked for at any depth, while a path is tied to a root. "/root/a"
// loses its slash and splits into "root" and "a"; "/root" leaves an empty rest, which stands for
// the root itself.
SceneObject* SceneObject::Find(std::string_view name) {
  if (name.empty()) return nullptr;
  if (name.find('/') == std::string_view::npos) {
    SceneObject* found = nullptr;
    VisitAllActive([&](SceneObject* o) {
      if (o->name_ != name) return true;
      found = o;
      return false;
    });
    return found;
  }
  // A path: the first part names a root object (a leading "/" changes nothing).
  if (name.front() == '/') name.remove_prefix(1);
  size_t slash = name.find('/');
  std::string_view rootName = name.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
  for (int handle : SearchedScenes()) {
    for (SceneObject* root : detail::Roots(handle)) {
      // Roots may share a name, so a path that fails under one of them is tried under the next.
      if (root->name_ != rootName || !root->activeInHierarchy_) continue;
      Transform* t = rest.empty() ? root->transform_ : root->transform_->Find(rest);
      // The root being active says nothing about the object at the end of the path, so that one is
      // checked too.
      if (t && t->owner_->activeInHierarchy_) return t->owner_;
    }
  }
  return nullptr;
}

SceneObject* SceneObject::FindWithTag(std::string_view tag) {
  RequireDefinedTag(tag);
  SceneObject* found = nullptr;
  VisitAllActive([&](SceneObject* o) {
    if (o->tag_ != tag) return true;
    found = o;
    return false;
  });
  return found;
}

// The visitor returns true for matches as well, so the walk runs to its end and results keep walk
// order.
std::vector<SceneObject*> SceneObject::FindSceneObjectsWithTag(std::string_view tag) {
  RequireDefinedTag(tag);
  std::vector<SceneObject*> out;
  VisitAllActive([&](SceneObject* o) {
    if (o->tag_ == tag) out.push_back(o);
    return true;
  });
  return out;
}

// Destroys the object with its whole subtree. The flag at the top turns a second call from inside
// a callback into a no-op, and the local references keep everything allocated until the end.
void SceneObject::DestroyNow() {
  if (destroying_) return;
  Ref<SceneObject> hold(this);
  std::vector<Ref<SceneObject>> subtree;
  std::function<void(SceneObject*)> collect = [&](SceneObject* o) {
    subtree.emplace_back(o);
    for (auto& child : o->transform_->children_) collect(child.get());
  };
  collect(this);
  // Set on the whole subtree before any callback, so SetActive does nothing there and Attach no
  // longer activates behaviours added by one.
  for (auto& o : subtree) o->destroying_ = true;

  // OnDisable for everything enabled, then OnDestroy for everything awoken.
  for (auto& o : subtree) {
    // Objects that were inactive skip the disable pass but still take part in the destroy pass
    // below.
    if (!o->activeInHierarchy_) continue;
    o->activeInHierarchy_ = false;
    auto components = o->components_;
    for (auto& c : components)
      if (auto* b = dynamic_cast<Behaviour*>(c.get()); b && !b->IsDestroyed()) DeactivateBehaviour(b);
  }
  for (auto& o : subtree) {
    auto components = o->components_;
    for (auto& c : components)
      if (auto* b = dynamic_cast<Behaviour*>(c.get()); b && !b->IsDestroyed()) DestroyBehaviourCallbacks(b);
  }

  // Out of the hierarchy, then everything marked destroyed, children first.
  if (Transform* parent = transform_->parent_) {
    // Only the top object needs detaching here; the links further down go when the children lists
    // are cleared.
    std::erase_if(parent->children_, [this](const Ref<SceneObject>& c) { return c.get() == this; });
    transform_->parent_ = nullptr;
  } else {
    detail::RemoveRoot(sceneHandle_, this);
  }
  // Parents were collected before their children, so the reverse order handles children first:
  // root, a, deep, b is taken apart as b, deep, a, root.
  for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) {
    SceneObject* o = it->get();
    for (auto& c : o->components_) static_cast<Component*>(c.get())->MarkDestroyedAsPart();
    // Must come before components_ is cleared, because transform_ is a plain pointer to a
    // component which that list owns.
    o->transform_->children_.clear();
    o->MarkDestroyed();
    o->components_.clear();
  }
}

}  // namespace corvend::engine

namespace corvend::engine {

// Takes an object or one of its components and moves the entire tree it belongs to, since a scene
// holds root objects. Null, destroyed and other kinds of objects are ignored.
void EngineObject::DontDestroyOnLoad(EngineObject* o) {
  if (!IsAlive(o)) return;
  SceneObject* so = dynamic_cast<SceneObject*>(o);
  if (!so)
    if (auto* c = dynamic_cast<Component*>(o)) so = c->sceneObject();
  if (!so) return;
  Transform* root = so->transform()->root();
  SceneObjectAccess::MoveToScene(root->sceneObject(), Scene::DontDestroyOnLoadScene().handle());
}

}  // namespace corvend::engine
