/*
 * Keeps physics worlds and scene objects in agreement: one default world, plus one for a scene
 * whose localPhysicsMode is Physics3D, made when first asked for. A step runs in a fixed order:
 * Sync pushes script changes into the world, joints are built, the world advances, WriteBack
 * copies body poses to the transforms, and Dispatch tells the listeners about contacts. Sync and
 * WriteBack share the synced values stored on bodies and colliders, which tell a script's move
 * from one the world made. The Physics functions work on the default world and PhysicsScene finds
 * its world by scene handle; casts and overlaps go through SyncForQuery before they ask the world.
 */
#include "platform/physics/physics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>

#include "platform/engine/debug.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/startup_hooks.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"
#include "platform/physics/collider.h"
#include "platform/physics/detail/scene_physics.h"
#include "platform/physics/joint.h"
#include "platform/physics/physics_scene.h"
#include "platform/physics/rigidbody.h"

namespace corvend::physics {

namespace detail {

namespace {

// SimulationMode::Update steps before behaviours' Update, after pending starts.
constexpr int kUpdateStepOrder = -500;

// Rotations are compared number by number, so q and -q count as different although they turn the
// same way. That costs one extra push to the world and nothing else.
bool SamePose(const Pose& a, const Pose& b) {
  return a.position.Equals(b.position) && a.scale.Equals(b.scale) && a.rotation.x == b.rotation.x &&
         a.rotation.y == b.rotation.y && a.rotation.z == b.rotation.z && a.rotation.w == b.rotation.w;
}

// Compares raw bytes, so 0.0 and -0.0 differ. A false difference is harmless: Sync then goes on to
// compare the poses themselves.
bool SameMatrix(const engine::Matrix4x4& a, const engine::Matrix4x4& b) {
  return std::memcmp(&a, &b, sizeof(engine::Matrix4x4)) == 0;
}

bool SameRotation(const Quaternion& a, const Quaternion& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Takes out all entries equal to x and keeps the order of the rest. A pointer that is not in the
// list changes nothing.
template <class T>
void Erase(std::vector<T*>& v, T* x) {
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

// Every component on these objects that listens. Everything is held while the listeners
// run: one may destroy the other object, itself or the next listener.
template <class F>
void Deliver(Collider* side, F&& f) {
  // Dispatch checks both colliders once per event, but a listener on the first side may destroy
  // the second before its own turn comes.
  if (!engine::EngineObject::IsAlive(side)) return;
  const engine::Ref<Collider> hold(side);
  engine::Ref<engine::SceneObject> objects[2] = {engine::Ref<engine::SceneObject>(side->sceneObject()), nullptr};
  // A collider on a child object reports to its own object and to the one that carries the
  // rigidbody. When both are the same object the second slot stays null, so its listeners are not
  // called twice for one event.
  if (Rigidbody* rb = side->attachedRigidbody(); rb && rb->sceneObject() != objects[0].get()) {
    objects[1] = engine::Ref<engine::SceneObject>(rb->sceneObject());
  }
  for (const engine::Ref<engine::SceneObject>& o : objects) {
    // Skips the empty second slot, and also an object that a listener on the first one has just
    // destroyed.
    if (!engine::EngineObject::IsAlive(o.get())) continue;
    // The listeners are gathered before the first call, because a callback may add or remove
    // components on this object. One added during the calls does not hear of this event.
    std::vector<engine::Ref<engine::Component>> components;
    for (engine::Component* c : o->GetAllComponents()) {
      if (dynamic_cast<CollisionListener*>(c) != nullptr) components.emplace_back(c);
    }
    for (const engine::Ref<engine::Component>& c : components) {
      // The Ref keeps the component's memory but does not stop it from being destroyed, so it is
      // asked again right before its call.
      if (!engine::EngineObject::IsAlive(c.get())) continue;
      try {
        f(*dynamic_cast<CollisionListener*>(c.get()));
      } catch (const std::exception& e) {
        // One failing listener does not keep the others from being called. Only std::exception is
        // caught here; anything else leaves through Step, which clears its stepping flag on the
        // way.
        engine::Debug::LogException(e, c.get());
      }
    }
  }
}

// Whether Deliver would find a listener on this side: most pairs have none, and their
// records need not be built.
bool Listens(Collider* side) {
  if (!engine::EngineObject::IsAlive(side)) return false;
  engine::SceneObject* o = side->sceneObject();
  if (engine::EngineObject::IsAlive(o) && o->GetComponent<CollisionListener>() != nullptr) return true;
  Rigidbody* rb = side->attachedRigidbody();
  // With the body on the collider's own object there is nothing more to search; that object was
  // looked at above.
  if (rb == nullptr || rb->sceneObject() == o) return false;
  o = rb->sceneObject();
  return engine::EngineObject::IsAlive(o) && o->GetComponent<CollisionListener>() != nullptr;
}

}  // namespace

namespace {
// Scene handle -> the scene's own world.
std::map<int, std::unique_ptr<ScenePhysics>>& LocalWorlds() {
  static auto* worlds = new std::map<int, std::unique_ptr<ScenePhysics>>();  // never destroyed, as Get's
  return *worlds;
}

// A handle without a world is ignored, which is normal for an unloaded scene that never had its
// own. The world itself is destroyed when the function returns, after its map entry has gone.
void DropLocalWorld(int sceneHandle) {
  auto& worlds = LocalWorlds();
  auto it = worlds.find(sceneHandle);
  if (it == worlds.end()) return;
  // Moved out first: components that leave while it goes must not find it.
  std::unique_ptr<ScenePhysics> gone = std::move(it->second);
  worlds.erase(it);
}
}  // namespace

// Never destroyed: components released at exit still find it.
ScenePhysics& ScenePhysics::Get() {
  // The static initializer runs once, so the unload listener is added once however often Get is
  // called.
  static ScenePhysics* instance = [] {
    auto* s = new ScenePhysics(0);
    // A scene's own world goes with the scene; its objects have left it by then.
    engine::Scene::sceneUnloaded().Add([](engine::Scene scene) { DropLocalWorld(scene.handle()); });
    return s;
  }();
  return *instance;
}

// Finds the scene's world or, with create set, makes it on first use. Returns null when there is
// none and create is false, when the scene is not valid, or when its mode is not Physics3D.
ScenePhysics* ScenePhysics::Local(int sceneHandle, bool create) {
  auto& worlds = LocalWorlds();
  if (auto it = worlds.find(sceneHandle); it != worlds.end()) return it->second.get();
  if (!create) return nullptr;
  const engine::Scene scene(sceneHandle);
  if (!scene.IsValid() || scene.localPhysicsMode() != engine::LocalPhysicsMode::Physics3D) return nullptr;
  (void)Get();  // the unload listener
  auto made = std::unique_ptr<ScenePhysics>(new ScenePhysics(sceneHandle));
  // Settings and layer matrix are copied once, at creation. Later changes made through Physics go
  // to the default world and do not reach this one.
  made->world_->SetSettings(Get().world().settings());
  made->world_->layerMatrix() = Get().world().layerMatrix();
  ScenePhysics* out = made.get();
  worlds.emplace(sceneHandle, std::move(made));
  return out;
}

// Falls back to the default world for a null object, for a scene without its own physics, and when
// Local finds no valid scene.
ScenePhysics& ScenePhysics::For(const engine::SceneObject* object) {
  if (object != nullptr) {
    const engine::Scene scene = object->scene();
    if (scene.localPhysicsMode() == engine::LocalPhysicsMode::Physics3D) {
      if (ScenePhysics* local = Local(scene.handle(), true)) return *local;
    }
  }
  return Get();
}

// Only the default world steps with the player loop; a scene's own world steps when its
// PhysicsScene is told to.
ScenePhysics::ScenePhysics(int sceneHandle) : world_(std::make_unique<PhysicsWorld>()), sceneHandle_(sceneHandle) {
  // Handle 0 marks the default world here and in the destructor.
  if (sceneHandle_ == 0) InstallHooks();
}

ScenePhysics::~ScenePhysics() {
  // Components may outlive the world, so their pointers to it are cleared first. The hooks capture
  // this and must not stay in the player loop after it.
  Forget();
  if (sceneHandle_ == 0) RemoveHooks();
}

void ScenePhysics::HoldContactEvents(bool hold) {
  // Only a change of state does work. A second hold would otherwise replace the saved pairs with
  // those of steps taken while held.
  if (hold == held_) return;
  held_ = hold;
  if (hold) {
    // The pairs touching at the start of the hold are saved here and given back at its end.
    // Contacts that came or went during the held steps, for which Step skips Dispatch, are thereby
    // dropped from the world's pair lists.
    world_->GetContactPairs(heldCollisionPairs_, heldTriggerPairs_);
  } else {
    world_->SetContactPairs(heldCollisionPairs_, heldTriggerPairs_);
    heldCollisionPairs_.clear();
    heldTriggerPairs_.clear();
  }
}

// Both hooks are always installed and look at the mode when they run, so a mode change needs no
// new hooks. In Script mode neither of them steps.
void ScenePhysics::InstallHooks() {
  fixedHook_ = engine::PlayerLoop::AddEngineHook(
      engine::PlayerLoopPhase::FixedUpdate, engine::PlayerLoopOrder::kPhysicsStep, "Physics.Step", [this] {
        if (world_->simulationMode() == SimulationMode::FixedUpdate) Step(engine::Time::fixedDeltaTime());
      });
  updateHook_ = engine::PlayerLoop::AddEngineHook(engine::PlayerLoopPhase::Update, kUpdateStepOrder,
                                                  "Physics.UpdateStep", [this] {
                                                    if (world_->simulationMode() == SimulationMode::Update)
                                                      Step(engine::Time::deltaTime());
                                                  });
}

void ScenePhysics::RemoveHooks() {
  engine::PlayerLoop::RemoveHook(fixedHook_);
  engine::PlayerLoop::RemoveHook(updateHook_);
}

// Cuts the links from the components to this object without telling the world, because the
// callers, the destructor and Reset, discard that world right afterwards. The cleared ids and
// physics_ pointers keep a component from reaching into it later.
void ScenePhysics::Forget() {
  for (Collider* c : colliders_) {
    c->id_ = kNoCollider;
    c->physics_ = nullptr;
    c->body_ = nullptr;
  }
  for (Rigidbody* b : bodies_) {
    b->id_ = kNoBody;
    b->physics_ = nullptr;
  }
  for (Joint* j : joints_) {
    j->id_ = 0;
    j->dirty_ = true;
    j->physics_ = nullptr;
  }
  colliders_.clear();
  bodies_.clear();
  joints_.clear();
}

// The ScenePhysics object stays the same, so references from Get remain good. The PhysicsWorld
// inside is replaced, so references from world() do not survive this call.
void ScenePhysics::Reset() {
  ScenePhysics& s = Get();
  // Must come before world_ is replaced: the ids held by the components mean something only in the
  // old world.
  s.Forget();
  s.RemoveHooks();
  s.world_ = std::make_unique<PhysicsWorld>();
  s.autoSync = true;
  s.reused_ = nullptr;
  s.stepping_ = false;
  s.held_ = false;
  s.InstallHooks();
  // The handles are copied first because DropLocalWorld erases from the map, which would
  // invalidate the iterator of a loop running over it.
  std::vector<int> locals;
  for (auto& [handle, w] : LocalWorlds()) locals.push_back(handle);
  for (int handle : locals) DropLocalWorld(handle);
}

void ScenePhysics::AddCollider(Collider* c) {
  colliders_.push_back(c);
  // Clearing the stamp makes the next Sync walk the lists even if nothing in the scene has changed
  // since the last one. The pointer is not owned, so a collider has to be removed before it goes
  // away.
  syncedStamp_ = 0;
}
void ScenePhysics::RemoveCollider(Collider* c) {
  Erase(colliders_, c);
  syncedStamp_ = 0;
}
void ScenePhysics::AddBody(Rigidbody* b) {
  bodies_.push_back(b);
  syncedStamp_ = 0;
}
void ScenePhysics::RemoveBody(Rigidbody* b) {
  Erase(bodies_, b);
  syncedStamp_ = 0;
}
// Joints leave the stamp alone: Sync does not visit them, and Step calls Build on each one before
// the world advances.
void ScenePhysics::AddJoint(Joint* j) { joints_.push_back(j); }
void ScenePhysics::RemoveJoint(Joint* j) { Erase(joints_, j); }

Collider* ScenePhysics::ColliderOf(ColliderId id) const {
  // The cast is unchecked, so the user data given to the world for a collider must be the Collider
  // pointer itself.
  return static_cast<Collider*>(world_->GetColliderUserData(id));
}

RaycastHit ScenePhysics::ToHit(const HitInfo& h) const {
  RaycastHit r;
  r.point = h.point;
  r.normal = h.normal;
  r.distance = h.distance;
  r.triangleIndex = h.triangleIndex;
  // The hit holds a Ref to the collider, unlike the overlap functions, which hand out plain
  // pointers.
  r.colliderRef = engine::Ref<Collider>(ColliderOf(h.collider));
  return r;
}

// Pushes script changes into the world through three filters, cheapest first: the scene-wide
// stamp, then each object's matrix, then its position, rotation and scale. Only values that really
// differ reach the world.
void ScenePhysics::Sync() {
  // Nothing moved, changed layer or material since the last sync, and nothing joined.
  const std::uint64_t stamp = engine::SceneChangeStamp();
  // The stamp is read before the walk and stored after it. A change made during the walk, or an
  // exception that ends it early, leaves the two unequal and the next call walks again.
  if (stamp == syncedStamp_) return;
  for (Rigidbody* b : bodies_) {
    engine::Transform* t = b->transform();
    const engine::Matrix4x4& m = t->localToWorldMatrix();
    // This is the local-to-world matrix, so a move of a parent is noticed as well as one of the
    // object itself.
    if (SameMatrix(m, b->syncedMatrix_)) continue;
    b->syncedMatrix_ = m;
    Vector3 p;
    Quaternion q;
    t->GetPositionAndRotation(p, q);
    // Position and rotation are pushed separately, so a script that only moves a body does not
    // rewrite the rotation held by the world. A change of scale alone alters the matrix but pushes
    // neither.
    if (!p.Equals(b->syncedPosition_)) world_->SetBodyPosition(b->id_, p);
    if (!SameRotation(q, b->syncedRotation_)) world_->SetBodyRotation(b->id_, q);
    b->syncedPosition_ = p;
    b->syncedRotation_ = q;
  }
  for (Collider* c : colliders_) {
    const int layer = c->object_->layer();
    if (layer != c->syncedLayer_) {
      world_->SetColliderLayer(c->id_, layer);
      c->syncedLayer_ = layer;
    }
    // Each collider remembers the version it last pushed, because a material may be shared. If two
    // colliders both hold version 1 and an edit makes it 2, both see the difference and push the
    // new surface.
    if (c->material_ && c->material_->version() != c->syncedMaterialVersion_) {
      world_->SetColliderMaterial(c->id_, engine::EngineObject::IsAlive(c->material_.get()) ? c->material_->surface()
                                                                                          : SurfaceMaterial{});
      c->syncedMaterialVersion_ = c->material_->version();
    }
    engine::Transform* t = c->object_->transform();
    const engine::Matrix4x4& m = t->localToWorldMatrix();
    if (SameMatrix(m, c->syncedMatrix_)) continue;
    c->syncedMatrix_ = m;
    Pose pose;
    t->GetPositionAndRotation(pose.position, pose.rotation);
    // Unlike a body, a collider also passes on its scale, including that of its parents, so
    // resizing an object reaches the world here.
    pose.scale = t->lossyScale();
    if (!SamePose(pose, c->synced_)) {
      world_->SetColliderPose(c->id_, pose);
      c->synced_ = pose;
    }
  }
  syncedStamp_ = stamp;
}

// Copies the world's body poses to the transforms, then records them as synced. Without that
// record the next Sync would take the world's own motion for a script's move and push it back.
void ScenePhysics::WriteBack() {
  for (Rigidbody* b : bodies_) {
    const Vector3 p = world_->GetBodyPosition(b->id_);
    const Quaternion q = world_->GetBodyRotation(b->id_);
    // A body that did not move, for instance one at rest, leaves its transform untouched.
    if (p.Equals(b->syncedPosition_) && SameRotation(q, b->syncedRotation_)) continue;
    engine::Transform* t = b->transform();
    t->SetPositionAndRotation(p, q);
    // The synced values are read back from the transform rather than taken from p and q. Under a
    // parent, the pose it reports may differ from them in the last digits, and Sync's exact
    // rotation compare would see that as a move.
    t->GetPositionAndRotation(b->syncedPosition_, b->syncedRotation_);
    b->syncedMatrix_ = t->localToWorldMatrix();
  }
  // Colliders riding a body are where the world put them; note it so the next sync
  // does not push them back.
  for (Collider* c : colliders_) {
    // A collider without a body is not moved by the world, so what Sync last recorded for it still
    // holds.
    if (c->body_ == nullptr) continue;
    engine::Transform* t = c->transform();
    // Only position and rotation are refreshed; a step does not change scale, so the recorded one
    // stays.
    t->GetPositionAndRotation(c->synced_.position, c->synced_.rotation);
    c->syncedMatrix_ = t->localToWorldMatrix();
  }
}

// Runs after WriteBack, so listeners see the transforms as the step left them. Events go out in
// the order of the world's list, side a before side b.
void ScenePhysics::Dispatch() {
  const std::vector<ContactEvent>& all = world_->ContactEvents();
  const bool anyListener = std::any_of(all.begin(), all.end(), [this](const ContactEvent& e) {
    return Listens(ColliderOf(e.a)) || Listens(ColliderOf(e.b));
  });
  // Leaves before the event list is copied, which spares steps that nobody listens to.
  if (!anyListener) return;
  // A copy: listeners may add or remove colliders, which can touch the world's list.
  const std::vector<ContactEvent> events = all;
  const bool reuse = world_->settings().reuseCollisionCallbacks;
  for (const ContactEvent& e : events) {
    // Both colliders are held for the whole event, since a callback may release the last other
    // reference to either.
    const engine::Ref<Collider> holdA(ColliderOf(e.a));
    const engine::Ref<Collider> holdB(ColliderOf(e.b));
    Collider* a = holdA.get();
    Collider* b = holdB.get();
    // A listener of an earlier event may have taken either out of the world.
    if (!engine::EngineObject::IsAlive(a) || !engine::EngineObject::IsAlive(b)) continue;
    if (e.IsTrigger()) {
      auto call = [&](Collider* other) {
        // The inner function outlives the call that made it, so it copies other, a parameter of
        // that call, and refers to the event, which lasts for the whole loop pass.
        return [&, other](CollisionListener& l) {
          switch (e.type) {
            case ContactEventType::TriggerEnter: l.OnTriggerEnter(*other); break;
            case ContactEventType::TriggerStay: l.OnTriggerStay(*other); break;
            default: l.OnTriggerExit(*other); break;
          }
        };
      };
      Deliver(a, call(b));
      Deliver(b, call(a));
      continue;
    }
    // Each side gets the event from its own point of view: a as the world reported it, b through
    // Flipped, so that for both of them self comes first and other second.
    for (int side = 0; side < 2; ++side) {
      const ContactEvent view = side == 0 ? e : e.Flipped();
      Collider* self = side == 0 ? a : b;
      Collider* other = side == 0 ? b : a;
      // Asked per side, so no record is built for a side without listeners. It also covers a
      // listener on side a that has just destroyed b.
      if (!Listens(self)) continue;
      // With reuse on, one Collision object is filled again for side after side and event after
      // event. A listener that keeps it will see the data of later events in it; with reuse off
      // each side gets its own.
      engine::Ref<Collision> record = reuse && reused_ ? reused_ : engine::MakeRef<Collision>();
      if (reuse) reused_ = record;
      record->relativeVelocity = view.relativeVelocity;
      record->impulse = view.impulse;
      record->colliderRef = engine::Ref<Collider>(other);
      // A reused record still carries the contacts of the previous event.
      record->contacts.clear();
      for (const ContactInfo& ci : view.contacts) {
        record->contacts.push_back(ContactPoint{ci.point, ci.normal, ci.separation, ci.impulse,
                                                engine::Ref<Collider>(ColliderOf(ci.thisCollider)),
                                                engine::Ref<Collider>(ColliderOf(ci.otherCollider))});
      }
      // An exception in a listener is logged by Deliver, so side b and the remaining events are
      // still served.
      Deliver(self, [&](CollisionListener& l) {
        switch (view.type) {
          case ContactEventType::CollisionEnter: l.OnCollisionEnter(*record); break;
          case ContactEventType::CollisionStay: l.OnCollisionStay(*record); break;
          default: l.OnCollisionExit(*record); break;
        }
      });
    }
  }
}

bool ScenePhysics::Step(float dt) {
  // Written as a negated compare so that NaN is refused too: NaN > 0 is false. Zero, negative and
  // infinite times are turned away as well, before anything is synced.
  if (!(dt > 0) || !std::isfinite(dt)) return false;  // no step, so no events either
  // Listeners run inside the step and may ask for another one. The flag belongs to this world
  // alone, so a listener may still step the world of another scene.
  if (stepping_) {
    engine::Debug::LogError("[Physics] A step was asked for while a step is running; ignored.");
    return false;
  }
  stepping_ = true;
  try {
    // The order matters: joints are built against poses already synced, and the transforms are
    // written before listeners read them. While events are held the step is otherwise complete;
    // just the callbacks are left out.
    Sync();
    for (Joint* j : joints_) j->Build();
    world_->Step(dt);
    WriteBack();
    if (!held_) Dispatch();
  } catch (...) {
    // Without this, one exception would leave the flag set and make later steps be refused.
    stepping_ = false;
    throw;
  }
  stepping_ = false;
  return true;
}

void ScenePhysics::Restore(const PhysicsSnapshot& snapshot) {
  Sync();  // what scripts moved since the last step is the present the snapshot replaces
  world_->Restore(snapshot);
  // Brings the transforms to the restored poses. Dispatch is not called, so a restore by itself
  // raises no contact callbacks.
  WriteBack();
}

namespace {
// Fresh physics for a fresh process or a reload; the types are registered once, before
// anything can look them up.
const engine::StartupHook kReset{engine::StartupPhase::SubsystemRegistration, "Physics.Reset", &Physics::Reset};
const engine::StartupHook kRegister{engine::StartupPhase::SubsystemRegistration, "Physics.RegisterTypes",
                                    &RegisterPhysicsTypes};
}  // namespace

}  // namespace detail

using detail::ScenePhysics;

namespace {

QueryFilter Filter(std::int32_t mask, QueryTriggerInteraction triggers) { return QueryFilter{mask, triggers}; }

// The common entry of the Physics queries: the default world is given its chance to take in moved
// transforms before it is asked anything.
ScenePhysics& Synced() {
  ScenePhysics& s = ScenePhysics::Get();
  s.SyncForQuery();
  return s;
}

std::vector<RaycastHit> ToHits(const ScenePhysics& s, const std::vector<HitInfo>& in) {
  std::vector<RaycastHit> out;
  out.reserve(in.size());
  for (const HitInfo& h : in) out.push_back(s.ToHit(h));
  return out;
}

// The hit pointer may be null when the caller only wants yes or no. On a miss *hit is left as it
// was.
bool One(const ScenePhysics& s, bool found, const HitInfo& h, RaycastHit* hit) {
  if (found && hit) *hit = s.ToHit(h);
  return found;
}

// The pointers are not held, so a caller that keeps them must make sure the colliders are still
// alive.
std::vector<Collider*> ToColliders(const ScenePhysics& s, const std::vector<ColliderId>& ids) {
  std::vector<Collider*> out;
  out.reserve(ids.size());
  for (ColliderId id : ids) out.push_back(s.ColliderOf(id));
  return out;
}

// Needs n to be no larger than either span. The callers give the world an id buffer exactly as
// long as results, which keeps the count in bounds.
int CopyColliders(const ScenePhysics& s, std::span<const ColliderId> ids, int n, std::span<Collider*> results) {
  for (int i = 0; i < n; ++i) results[i] = s.ColliderOf(ids[i]);
  return n;
}

// The settings are readable only as a const reference, so they are copied, changed in one field
// and handed back whole. Each single setter thereby goes through SetSettings, as a full
// replacement does.
template <class F>
void EditSettings(F&& f) {
  PhysicsSettings s = Physics::settings();
  f(s);
  Physics::SetSettings(s);
}

}  // namespace

// Do not keep this reference across Reset, which replaces the world behind it.
PhysicsWorld& Physics::world() { return ScenePhysics::Get().world(); }
void Physics::Reset() { ScenePhysics::Reset(); }

Vector3 Physics::gravity() { return world().gravity(); }
void Physics::SetGravity(const Vector3& gravity) { world().SetGravity(gravity); }
const PhysicsSettings& Physics::settings() { return world().settings(); }
void Physics::SetSettings(const PhysicsSettings& settings) { world().SetSettings(settings); }
void Physics::SetBounceThreshold(float v) { EditSettings([&](PhysicsSettings& s) { s.bounceThreshold = v; }); }
void Physics::SetSleepThreshold(float v) { EditSettings([&](PhysicsSettings& s) { s.sleepThreshold = v; }); }
void Physics::SetDefaultContactOffset(float v) {
  EditSettings([&](PhysicsSettings& s) { s.defaultContactOffset = v; });
}
void Physics::SetDefaultSolverIterations(int v) {
  EditSettings([&](PhysicsSettings& s) { s.defaultSolverIterations = v; });
}
void Physics::SetDefaultSolverVelocityIterations(int v) {
  EditSettings([&](PhysicsSettings& s) { s.defaultSolverVelocityIterations = v; });
}
void Physics::SetDefaultMaxDepenetrationVelocity(float v) {
  EditSettings([&](PhysicsSettings& s) { s.defaultMaxDepenetrationVelocity = v; });
}
void Physics::SetQueriesHitBackfaces(bool v) { EditSettings([&](PhysicsSettings& s) { s.queriesHitBackfaces = v; }); }
void Physics::SetQueriesHitTriggers(bool v) { EditSettings([&](PhysicsSettings& s) { s.queriesHitTriggers = v; }); }
void Physics::SetReuseCollisionCallbacks(bool v) {
  EditSettings([&](PhysicsSettings& s) { s.reuseCollisionCallbacks = v; });
}
bool Physics::autoSyncTransforms() { return ScenePhysics::Get().autoSync; }
void Physics::SetAutoSyncTransforms(bool v) { ScenePhysics::Get().autoSync = v; }

SimulationMode Physics::simulationMode() { return world().simulationMode(); }
void Physics::SetSimulationMode(SimulationMode mode) { world().SetSimulationMode(mode); }

bool Physics::Simulate(float step) {
  // In the other modes the player loop hooks step this world, and a manual step on top would
  // advance it twice.
  if (simulationMode() != SimulationMode::Script) {
    engine::Debug::LogError("[Physics] Simulate is only allowed while the simulation mode is Script.");
    return false;
  }
  return ScenePhysics::Get().Step(step);
}

// Calls Sync directly, so it works whatever autoSync says.
void Physics::SyncTransforms() { ScenePhysics::Get().Sync(); }

PhysicsSnapshot Physics::Snapshot() {
  ScenePhysics& s = ScenePhysics::Get();
  // Takes in moves made by scripts since the last step, so the snapshot shows the scene as it
  // stands now.
  s.Sync();
  return s.world().Snapshot();
}

void Physics::Restore(const PhysicsSnapshot& snapshot) { ScenePhysics::Get().Restore(snapshot); }

void Physics::IgnoreLayerCollision(int layer1, int layer2, bool ignore) {
  world().IgnoreLayerCollision(layer1, layer2, ignore);
}
bool Physics::GetIgnoreLayerCollision(int layer1, int layer2) { return world().GetIgnoreLayerCollision(layer1, layer2); }

bool Physics::Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hit, float maxDistance,
                      std::int32_t layerMask, QueryTriggerInteraction triggers) {
  ScenePhysics& s = Synced();
  HitInfo h;
  // The cast fills h while the arguments are evaluated, before One runs, so One reads the finished
  // result through its reference.
  return One(s, s.world().Raycast(origin, direction, &h, maxDistance, Filter(layerMask, triggers)), h, hit);
}

bool Physics::Raycast(const engine::Ray& ray, RaycastHit* hit, float maxDistance, std::int32_t layerMask,
                      QueryTriggerInteraction triggers) {
  return Raycast(ray.origin, ray.direction, hit, maxDistance, layerMask, triggers);
}

std::vector<RaycastHit> Physics::RaycastAll(const Vector3& origin, const Vector3& direction, float maxDistance,
                                            std::int32_t layerMask, QueryTriggerInteraction triggers) {
  ScenePhysics& s = Synced();
  return ToHits(s, s.world().RaycastAll(origin, direction, maxDistance, Filter(layerMask, triggers)));
}

int Physics::RaycastNonAlloc(const Vector3& origin, const Vector3& direction, std::span<RaycastHit> results,
                             float maxDistance, std::int32_t layerMask, QueryTriggerInteraction triggers) {
  ScenePhysics& s = Synced();
  const auto hits = s.world().RaycastAll(origin, direction, maxDistance, Filter(layerMask, triggers));
  // The full list is gathered first and then cut to the space given. With 5 hits and room for 3,
  // three are written and 3 is returned; entries beyond the returned count keep their old values.
  const std::size_t n = std::min(hits.size(), results.size());
  for (std::size_t i = 0; i < n; ++i) results[i] = s.ToHit(hits[i]);
  return static_cast<int>(n);
}

bool Physics::Linecast(const Vector3& start, const Vector3& end, RaycastHit* hit, std::int32_t layerMask,
                       QueryTriggerInteraction triggers) {
  const Vector3 d = end - start;
  // The difference gives both the direction and the reach. From (0,0,0) to (3,0,4) it is (3,0,4),
  // so the ray ends after 5 units, at the end point.
  return Raycast(start, d, hit, d.magnitude(), layerMask, triggers);
}

bool Physics::SphereCast(const Vector3& origin, float radius, const Vector3& direction, RaycastHit* hit,
                         float maxDistance, std::int32_t layerMask, QueryTriggerInteraction triggers) {
  ScenePhysics& s = Synced();
  HitInfo h;
  return One(s, s.world().SphereCast(origin, radius, direction, &h, maxDistance, Filter(layerMask, triggers)), h,
             hit);
}

std::vector<RaycastHit> Physics::SphereCastAll(const Vector3& origin, float radius, const Vector3& direction,
                                               float maxDistance, std::int32_t layerMask,
                                               QueryTriggerInteraction triggers) {
  ScenePhysics& s = Synced();
  return ToHits(s, s.world().SphereCastAll(origin, radius, direction, maxDistance, Filter(layerMask, triggers)));
}

int Physics::SphereCastNonAlloc(const Vector3& origin, float radius, const Vector3& direction,
                                std::span<RaycastHit> results, float maxDistance, std::int32_t layerMask,
                                QueryTriggerInteraction triggers) {
  ScenePhysics& s = Synced();
  const auto hits = s.world().SphereCastAll(origin, radius, direction, maxDistance, Filter(layerMask, triggers));
  // Cut to the span as in RaycastNonAlloc, so a return value equal to the span's size may mean
  // that there were more hits.
  const std::size_t n = std::min(hits.size(), results.size());
  for (std::size_t i = 0; i < n; ++i) results[i] = s.ToHit(hits[i]);
  return static_cast<int>(n);
}

bool Physics::BoxCast(const Vector3& center, const Vector3& halfExtents, const Vector3& direction, RaycastHit* hit,
                      const Quaternion& orientation, float maxDistance, std::int32_t layerMask,
                      QueryTriggerInteraction triggers) {
  ScenePhysics& s = Synced();
  HitInfo h;
  return One(s,
             s.world().BoxCast(center, halfExtents, direction, &h, orientation, maxDistance,
                               Filter(layerMask, triggers)),
             h, hit);
}

std::vector<RaycastHit> Physics::BoxCastAll(const Vector3& center, const Vector3& halfExtents,
                                            const Vector3& direction, const Quaternion& orientation,
                                            float maxDistance, std::int32_t layerMask,
                                            QueryTriggerInteraction triggers) {
  ScenePhysics& s = Synced();
  return ToHits(s, s.world().BoxCastAll(center, halfExtents, direction, orientation, maxDistance,
                                        Filter(layerMask, triggers)));
}

bool Physics::CapsuleCast(const Vector3& point1, const Vector3& point2, float radius, const Vector3& direction,
                          RaycastHit* hit, float maxDistance, std::int32_t layerMask,
                          QueryTriggerInteraction triggers) {
  ScenePhysics& s = Synced();
  HitInfo h;
  return One(s,
             s.world().CapsuleCast(point1, point2, radius, direction, &h, maxDistance, Filter(layerMask, triggers)),
             h, hit);
}

std::vector<RaycastHit> Physics::CapsuleCastAll(const Vector3& point1, const Vector3& point2, float radius,
                                                const Vector3& direction, float maxDistance, std::int32_t layerMask,
                                                QueryTriggerInteraction triggers) {
  ScenePhysics& s = Synced();
  return ToHits(s, s.world().CapsuleCastAll(point1, point2, radius, direction, maxDistance,
                                            Filter(layerMask, triggers)));
}

bool Physics::CheckSphere(const Vector3& position, float radius, std::int32_t layerMask,
                          QueryTriggerInteraction triggers) {
  // Only asks whether something is there, so no hit or collider has to be converted.
  return Synced().world().CheckSphere(position, radius, Filter(layerMask, triggers));
}

bool Physics::CheckBox(const Vector3& center, const Vector3& halfExtents, const Quaternion& orientation,
                       std::int32_t layerMask, QueryTriggerInteraction triggers) {
  return Synced().world().CheckBox(center, halfExtents, orientation, Filter(layerMask, triggers));
}

bool Physics::CheckCapsule(const Vector3& start, const Vector3& end, float radius, std::int32_t layerMask,
                           QueryTriggerInteraction triggers) {
  return Synced().world().CheckCapsule(start, end, radius, Filter(layerMask, triggers));
}

std::vector<Collider*> Physics::OverlapSphere(const Vector3& position, float radius, std::int32_t layerMask,
                                              QueryTriggerInteraction triggers) {
  ScenePhysics& s = Synced();
  return ToColliders(s, s.world().OverlapSphere(position, radius, Filter(layerMask, triggers)));
}

std::vector<Collider*> Physics::OverlapBox(const Vector3& center, const Vector3& halfExtents,
                                           const Quaternion& orientation, std::int32_t layerMask,
                                           QueryTriggerInteraction triggers) {
  ScenePhysics& s = Synced();
  return ToColliders(s, s.world().OverlapBox(center, halfExtents, orientation, Filter(layerMask, triggers)));
}

std::vector<Collider*> Physics::OverlapCapsule(const Vector3& point0, const Vector3& point1, float radius,
                                               std::int32_t layerMask, QueryTriggerInteraction triggers) {
  ScenePhysics& s = Synced();
  return ToColliders(s, s.world().OverlapCapsule(point0, point1, radius, Filter(layerMask, triggers)));
}

int Physics::OverlapSphereNonAlloc(const Vector3& position, float radius, std::span<Collider*> results,
                                   std::int32_t layerMask, QueryTriggerInteraction triggers) {
  ScenePhysics& s = Synced();
  // The id buffer has the length of results, so the world can report no more than fits. An empty
  // span gives an empty buffer.
  std::vector<ColliderId> ids(results.size());
  const int n = s.world().OverlapSphereNonAlloc(position, radius, ids, Filter(layerMask, triggers));
  return CopyColliders(s, ids, n, results);
}

int Physics::OverlapBoxNonAlloc(const Vector3& center, const Vector3& halfExtents, std::span<Collider*> results,
                                const Quaternion& orientation, std::int32_t layerMask,
                                QueryTriggerInteraction triggers) {
  ScenePhysics& s = Synced();
  std::vector<ColliderId> ids(results.size());
  const int n = s.world().OverlapBoxNonAlloc(center, halfExtents, ids, orientation, Filter(layerMask, triggers));
  return CopyColliders(s, ids, n, results);
}

int Physics::OverlapCapsuleNonAlloc(const Vector3& point0, const Vector3& point1, float radius,
                                    std::span<Collider*> results, std::int32_t layerMask,
                                    QueryTriggerInteraction triggers) {
  ScenePhysics& s = Synced();
  std::vector<ColliderId> ids(results.size());
  const int n = s.world().OverlapCapsuleNonAlloc(point0, point1, radius, ids, Filter(layerMask, triggers));
  return CopyColliders(s, ids, n, results);
}

}  // namespace corvend::physics

// ---- PhysicsScene

namespace corvend::physics {

namespace {
// Handle 0 is the default world and is always found. For another handle the world is made on first
// use; null means that the scene is gone or has no physics of its own.
ScenePhysics* Resolve(int sceneHandle) {
  if (sceneHandle == 0) return &ScenePhysics::Get();
  return ScenePhysics::Local(sceneHandle, true);
}

// For callers that return a reference and so cannot report a missing world in any other way.
ScenePhysics& ResolveOrThrow(int sceneHandle) {
  ScenePhysics* s = Resolve(sceneHandle);
  if (s == nullptr) throw std::logic_error("PhysicsScene: the scene of this physics world is gone");
  return *s;
}
}  // namespace

PhysicsScene PhysicsScene::Of(engine::Scene scene) {
  if (scene.IsValid() && scene.localPhysicsMode() == engine::LocalPhysicsMode::Physics3D) {
    return PhysicsScene(scene.handle());
  }
  // A scene that shares the default physics, or is not valid, gets the default-constructed
  // PhysicsScene.
  return PhysicsScene();
}

PhysicsScene PhysicsScene::Of(const engine::SceneObject* object) {
  return object != nullptr ? Of(object->scene()) : PhysicsScene();
}

// Asking may create the scene's world, since Resolve makes it when it is missing.
bool PhysicsScene::IsValid() const { return Resolve(sceneHandle_) != nullptr; }

// True when no world can be found; how many colliders a world contains plays no part.
bool PhysicsScene::IsEmpty() const { return !IsValid(); }

PhysicsWorld& PhysicsScene::world() const { return ResolveOrThrow(sceneHandle_).world(); }

bool PhysicsScene::Simulate(float step) const {
  // The default world keeps the Script mode check of Physics::Simulate. A scene's own world has no
  // hooks that could step it too, so it may be stepped here in any mode.
  if (sceneHandle_ == 0) return Physics::Simulate(step);
  ScenePhysics* s = Resolve(sceneHandle_);
  return s != nullptr && s->Step(step);
}

void PhysicsScene::SetContactEventsHeld(bool held) const {
  // A request for a world that is gone is ignored, and contactEventsHeld then answers false.
  if (ScenePhysics* s = Resolve(sceneHandle_)) s->HoldContactEvents(held);
}

bool PhysicsScene::contactEventsHeld() const {
  const ScenePhysics* s = Resolve(sceneHandle_);
  return s != nullptr && s->contactEventsHeld();
}

bool PhysicsScene::Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hit, float maxDistance,
                           std::int32_t layerMask, QueryTriggerInteraction triggers) const {
  ScenePhysics* s = Resolve(sceneHandle_);
  // A query on a world that is gone is a miss and leaves *hit alone, whereas world() throws in
  // that case.
  if (s == nullptr) return false;
  s->SyncForQuery();
  HitInfo h;
  return One(*s, s->world().Raycast(origin, direction, &h, maxDistance, Filter(layerMask, triggers)), h, hit);
}

bool PhysicsScene::BoxCast(const Vector3& center, const Vector3& halfExtents, const Vector3& direction,
                           RaycastHit* hit, const Quaternion& orientation, float maxDistance, std::int32_t layerMask,
                           QueryTriggerInteraction triggers) const {
  ScenePhysics* s = Resolve(sceneHandle_);
  if (s == nullptr) return false;
  s->SyncForQuery();
  HitInfo h;
  return One(*s,
             s->world().BoxCast(center, halfExtents, direction, &h, orientation, maxDistance,
                                Filter(layerMask, triggers)),
             h, hit);
}

std::vector<RaycastHit> PhysicsScene::BoxCastAll(const Vector3& center, const Vector3& halfExtents,
                                                 const Vector3& direction, const Quaternion& orientation,
                                                 float maxDistance, std::int32_t layerMask,
                                                 QueryTriggerInteraction triggers) const {
  ScenePhysics* s = Resolve(sceneHandle_);
  // A missing world gives the same empty list as a cast that hits nothing; IsValid tells the two
  // apart.
  if (s == nullptr) return {};
  s->SyncForQuery();
  return ToHits(*s, s->world().BoxCastAll(center, halfExtents, direction, orientation, maxDistance,
                                          Filter(layerMask, triggers)));
}

}  // namespace corvend::physics
