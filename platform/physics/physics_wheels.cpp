// Wheels on Bullet's raycast vehicle. Bullet keeps the wheel records, places the
// suspension rays on the chassis and casts them (through our own raycaster, so layers,
// triggers and the chassis's own colliders are treated as every other query treats
// them); the suspension spring and the tyre forces are ours, because the engine's wheel
// is specified in newtons per metre and friction curves, not Bullet's per-mass tuning.
#include <BulletDynamics/Vehicle/btRaycastVehicle.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/physics/detail/world_impl.h"
#include "platform/physics/physics_world.h"

namespace corvend::physics {
namespace detail {

namespace {

constexpr float kMinRadius = 0.01f;
constexpr float kRadToDeg = 57.29578f;
constexpr float kDegToRad = 0.017453292f;
constexpr float kTwoPi = 6.2831853f;
constexpr float kGravity = 9.81f;

float Positive(float f, float fallback) { return std::isfinite(f) && f > 0 ? f : fallback; }
float NonNegative(float f) { return std::isfinite(f) && f > 0 ? f : 0.0f; }
float FiniteOr(float f, float fallback) { return std::isfinite(f) ? f : fallback; }

}  // namespace

struct WheelRec {
  WheelId id = kNoWheel;
  BodyId body = kNoBody;
  WheelDesc desc;
  WheelState state;
  float spinDegrees = 0.0f;
  float angularVelocity = 0.0f;  // radians per second about the axle
};

// The suspension rays: the world's own ray query, without the chassis and triggers.
class WheelRaycaster final : public btVehicleRaycaster {
 public:
  explicit WheelRaycaster(const PhysicsWorld& world) : world_(world) {}

  void* castRay(const btVector3& from, const btVector3& to, btVehicleRaycasterResult& result) override {
    lastHit = HitInfo{};
    const btVector3 d = to - from;
    const float length = d.length();
    if (!(length > 0)) return nullptr;
    HitInfo h;
    if (!world_.Raycast(FromBt(from), FromBt(d / length), &h, length, filter)) return nullptr;
    result.m_hitPointInWorld = ToBt(h.point);
    result.m_hitNormalInWorld = ToBt(h.normal);
    result.m_distFraction = h.distance / length;
    lastHit = h;
    return this;  // Bullet only tests it for null: the ground body is its fixed body
  }

  QueryFilter filter;
  HitInfo lastHit;

 private:
  const PhysicsWorld& world_;
};

// One body's wheels. Bullet's suspension and friction passes are replaced; its ray
// placement (rayCast) is kept.
class WheelVehicle final : public btRaycastVehicle {
 public:
  WheelVehicle(const btVehicleTuning& tuning, btRigidBody* chassis, std::unique_ptr<WheelRaycaster> raycaster,
               const WorldImpl& impl)
      : btRaycastVehicle(tuning, chassis, raycaster.get()), raycaster_(std::move(raycaster)), impl_(impl) {}

  void updateVehicle(btScalar step) override;

  std::vector<WheelRec*> wheels;  // in Bullet's wheel order

 private:
  void Drive(WheelRec& rec, btWheelInfo& info, int grounded, float dt);

  std::unique_ptr<WheelRaycaster> raycaster_;
  const WorldImpl& impl_;
};

// The vehicles run before each internal step rather than as Bullet actions (which run
// after integration): their impulses then meet gravity and contacts in the same step, and
// a body's velocity between steps is the integrated one, not one with the next step's
// support already in it.
struct WheelSystem {
  WheelSystem(WorldImpl& impl, const PhysicsWorld& world) : impl(impl), world(world) {
    impl.world->setInternalTickCallback(&WheelSystem::PreTick, this, true);
  }
  ~WheelSystem() { impl.world->setInternalTickCallback(nullptr, nullptr, true); }

  static void PreTick(btDynamicsWorld* w, btScalar step) {
    auto* self = static_cast<WheelSystem*>(w->getWorldUserInfo());
    for (auto& [body, v] : self->vehicles) v->updateVehicle(step);
  }

  void Rebuild(BodyId body);
  WheelState PoseOf(const WheelRec& rec) const;

  WorldImpl& impl;
  const PhysicsWorld& world;
  std::map<WheelId, std::unique_ptr<WheelRec>> wheels;
  std::map<BodyId, std::unique_ptr<WheelVehicle>> vehicles;
  WheelId next = 1;
};

void WheelSystemDeleter::operator()(WheelSystem* w) const { delete w; }

void DestroyWheelsOfBody(WorldImpl& w, BodyId body) {
  if (!w.wheels) return;
  WheelSystem& s = *w.wheels;
  for (auto it = s.wheels.begin(); it != s.wheels.end();) {
    it = it->second->body == body ? s.wheels.erase(it) : std::next(it);
  }
  s.Rebuild(body);
}

namespace {

btQuaternion SteerRotation(const WheelDesc& d) {
  return btQuaternion(btVector3(0, 1, 0), FiniteOr(d.steerAngle, 0.0f) * kDegToRad);
}

// The impulse that gives `want` within the tyre's grip for this load: all of it up to the
// curve's extremum, else what the curve answers at the slip the demand stands for.
float Grip(const WheelFrictionCurve& curve, float want, float load, float dt, float& slip) {
  const float peak = NonNegative(curve.extremumValue * curve.stiffness) * load * dt;
  if (!(peak > 0)) {
    slip = want == 0 ? 0.0f : std::copysign(std::max(curve.asymptoteSlip, curve.extremumSlip), want);
    return 0.0f;
  }
  const float demand = std::fabs(want) / peak;  // 1 at the extremum
  slip = std::copysign(demand * NonNegative(curve.extremumSlip), want);
  if (demand <= 1.0f) return want;
  const float capacity = NonNegative(curve.Evaluate(std::fabs(slip))) * load * dt;
  return std::copysign(std::min(std::fabs(want), capacity), want);
}

}  // namespace

void WheelVehicle::updateVehicle(btScalar step) {
  const float dt = static_cast<float>(step);
  if (!(dt > 0)) return;
  btRigidBody* chassis = getRigidBody();
  bool driven = false;
  int grounded = 0;
  for (int i = 0; i < getNumWheels(); ++i) {
    WheelRec& rec = *wheels[static_cast<size_t>(i)];
    btWheelInfo& info = m_wheelInfo[i];
    raycaster_->filter.layerMask = static_cast<std::int32_t>(impl_.matrix.CollisionMask(rec.desc.layer));
    rayCast(info);
    rec.state.grounded = info.m_raycastInfo.m_isInContact;
    rec.state.collider = rec.state.grounded ? raycaster_->lastHit.collider : kNoCollider;
    if (rec.state.grounded) ++grounded;
    driven = driven || rec.desc.motorTorque != 0 || rec.desc.brakeTorque != 0;
  }
  if (driven) chassis->activate();
  for (int i = 0; i < getNumWheels(); ++i) Drive(*wheels[static_cast<size_t>(i)], m_wheelInfo[i], grounded, dt);
}

void WheelVehicle::Drive(WheelRec& rec, btWheelInfo& info, int grounded, float dt) {
  btRigidBody* chassis = getRigidBody();
  const WheelDesc& d = rec.desc;
  WheelState& s = rec.state;
  const float radius = info.m_wheelsRadius;
  const float inertia = 0.5f * Positive(d.mass, 1.0f) * radius * radius;
  const float motor = FiniteOr(d.motorTorque, 0.0f);
  const float brake = NonNegative(d.brakeTorque);
  s.suspensionLength = info.m_raycastInfo.m_suspensionLength;
  if (!s.grounded) {
    s.force = s.forwardSlip = s.sidewaysSlip = s.sprungMass = 0.0f;
    s.point = s.normal = s.forwardDir = s.sidewaysDir = Vector3{0, 0, 0};
    s.suspensionLength = info.getSuspensionRestLength();
    // A free wheel spins up under its motor and slows under its brake and damping.
    float w = rec.angularVelocity + motor / inertia * dt;
    const float slow = (brake + NonNegative(d.wheelDampingRate)) / inertia * dt;
    w = std::fabs(w) <= slow ? 0.0f : w - std::copysign(slow, w);
    rec.angularVelocity = w;
    rec.spinDegrees = std::fmod(rec.spinDegrees + w * dt * kRadToDeg, 360.0f);
    s.rpm = w * 60.0f / kTwoPi;
    return;
  }
  const btVector3 point = info.m_raycastInfo.m_contactPointWS;
  const btVector3 normal = info.m_raycastInfo.m_contactNormalWS;
  const btVector3 rel = point - chassis->getCenterOfMassPosition();

  // Suspension: spring about the rest point, damper against the extension speed.
  const float travel = info.getSuspensionRestLength();
  const float rest = std::clamp(FiniteOr(d.suspensionSpring.targetPosition, 0.5f), 0.0f, 1.0f) * travel;
  const float compression = rest - info.m_raycastInfo.m_suspensionLength;
  const float share = 1.0f / static_cast<float>(std::max(grounded, 1));
  // The damper is taken implicitly: on a light body an explicit damper impulse would
  // more than stop the motion it damps and set the body shaking. It may at most stop it.
  const float relVel = info.m_suspensionRelativeVelocity;
  const float massNormal = 1.0f / chassis->computeImpulseDenominator(point, normal);
  const float damp = std::min(NonNegative(d.suspensionSpring.damper) * std::fabs(relVel) * dt,
                              std::fabs(relVel) * massNormal * share) /
                     dt;
  float load = NonNegative(d.suspensionSpring.spring) * compression * info.m_clippedInvContactDotSuspension -
               std::copysign(damp, relVel);
  load = std::max(load, 0.0f);
  chassis->applyImpulse(normal * (load * dt), rel);

  // Tyre frame on the ground plane: the steered forward and the axle.
  const btTransform& body = chassis->getCenterOfMassTransform();
  const btQuaternion wheelRot = body.getRotation() * SafeRotation(d.rotation) * SteerRotation(d);
  btVector3 forward = quatRotate(wheelRot, btVector3(0, 0, 1));
  forward -= normal * forward.dot(normal);
  if (forward.length2() < 1e-8f) forward = normal.cross(quatRotate(wheelRot, btVector3(1, 0, 0))).cross(normal);
  forward.normalize();
  const btVector3 axle = normal.cross(forward).normalized();

  const btVector3 velocity = chassis->getVelocityInLocalPoint(rel);
  const float vForward = velocity.dot(forward);
  const float vSide = velocity.dot(axle);
  const float massForward = 1.0f / chassis->computeImpulseDenominator(point, forward);
  const float massSide = 1.0f / chassis->computeImpulseDenominator(point, axle);

  // Along the tyre: the motor pushes; brake and rolling loss hold back, never reversing.
  const float stop = -vForward * massForward * share;
  const float hold = (brake + NonNegative(d.wheelDampingRate)) / radius * dt;
  const float longitudinal = motor / radius * dt + std::clamp(stop, -hold, hold);
  const float side = -vSide * massSide * share;
  float forwardSlip = 0, sideSlip = 0;
  const float jForward = Grip(d.forwardFriction, longitudinal, load, dt, forwardSlip);
  const float jSide = Grip(d.sidewaysFriction, side, load, dt, sideSlip);
  const btVector3 at = rel + normal * FiniteOr(d.forceAppPointDistance, 0.0f);
  chassis->applyImpulse(forward * jForward + axle * jSide, at);

  s.point = FromBt(point);
  s.normal = FromBt(normal);
  s.forwardDir = FromBt(forward);
  s.sidewaysDir = FromBt(axle);
  s.force = load;
  s.forwardSlip = forwardSlip;
  s.sidewaysSlip = sideSlip;
  s.sprungMass = load / kGravity;
  rec.angularVelocity = vForward / radius;
  rec.spinDegrees = std::fmod(rec.spinDegrees + rec.angularVelocity * dt * kRadToDeg, 360.0f);
  s.rpm = rec.angularVelocity * 60.0f / kTwoPi;
}

void WheelSystem::Rebuild(BodyId body) {
  vehicles.erase(body);
  BodyRec* b = impl.FindBody(body);
  if (b == nullptr) return;
  btRaycastVehicle::btVehicleTuning tuning;
  auto raycaster = std::make_unique<WheelRaycaster>(world);
  raycaster->filter.ignoreBody = body;
  raycaster->filter.triggers = QueryTriggerInteraction::Ignore;
  auto v = std::make_unique<WheelVehicle>(tuning, b->rigid.get(), std::move(raycaster), impl);
  v->setCoordinateSystem(0, 1, 2);
  for (auto& [id, rec] : wheels) {
    if (rec->body != body) continue;
    const WheelDesc& d = rec->desc;
    const btQuaternion rot = SafeRotation(d.rotation);
    const btVector3 local = Finite(d.position) ? ToBt(d.position) : btVector3(0, 0, 0);
    const float travel = NonNegative(d.suspensionDistance);
    tuning.m_maxSuspensionTravelCm = travel * 100.0f;
    v->addWheel(local, quatRotate(rot, btVector3(0, -1, 0)), quatRotate(rot, btVector3(1, 0, 0)), travel,
                std::max(Positive(d.radius, kMinRadius), kMinRadius), tuning, false);
    v->wheels.push_back(rec.get());
  }
  if (v->wheels.empty()) return;
  vehicles.emplace(body, std::move(v));
}

WheelState WheelSystem::PoseOf(const WheelRec& rec) const {
  WheelState s = rec.state;
  const BodyRec* b = impl.FindBody(rec.body);
  if (b == nullptr) return s;
  const WheelDesc& d = rec.desc;
  const btTransform& body = b->rigid->getCenterOfMassTransform();
  const btQuaternion mount = body.getRotation() * SafeRotation(d.rotation);
  const btVector3 top = body * (Finite(d.position) ? ToBt(d.position) : btVector3(0, 0, 0));
  const float length = s.grounded ? s.suspensionLength : NonNegative(d.suspensionDistance);
  s.worldPosition = FromBt(top + quatRotate(mount, btVector3(0, -1, 0)) * length);
  const btQuaternion spin(btVector3(1, 0, 0), rec.spinDegrees * kDegToRad);
  s.worldRotation = FromBt((mount * SteerRotation(d) * spin).normalized());
  if (!s.grounded) s.suspensionLength = length;
  return s;
}

}  // namespace detail

namespace {

detail::WheelRec* FindWheel(const detail::WorldImpl& w, WheelId id) {
  if (!w.wheels) return nullptr;
  auto it = w.wheels->wheels.find(id);
  return it == w.wheels->wheels.end() ? nullptr : it->second.get();
}

}  // namespace

float WheelFrictionCurve::Evaluate(float slip) const {
  const float s = std::fabs(slip);
  float v;
  if (!(extremumSlip > 0) || s >= asymptoteSlip) {
    v = s < extremumSlip ? extremumValue : asymptoteValue;
  } else if (s <= extremumSlip) {
    v = extremumValue * s / extremumSlip;
  } else {
    const float t = (s - extremumSlip) / (asymptoteSlip - extremumSlip);
    v = extremumValue + (asymptoteValue - extremumValue) * t;
  }
  return std::isfinite(v * stiffness) ? v * stiffness : 0.0f;
}

WheelId PhysicsWorld::CreateWheel(BodyId body, const WheelDesc& desc) {
  detail::WorldImpl& w = *impl_;
  if (w.FindBody(body) == nullptr) return kNoWheel;
  if (!w.wheels) w.wheels.reset(new detail::WheelSystem(w, *this));
  auto rec = std::make_unique<detail::WheelRec>();
  rec->id = w.wheels->next++;
  rec->body = body;
  rec->desc = desc;
  rec->state.suspensionLength = desc.suspensionDistance;
  const WheelId id = rec->id;
  w.wheels->wheels.emplace(id, std::move(rec));
  w.wheels->Rebuild(body);
  return id;
}

void PhysicsWorld::DestroyWheel(WheelId id) {
  detail::WheelRec* rec = FindWheel(*impl_, id);
  if (rec == nullptr) return;
  const BodyId body = rec->body;
  impl_->wheels->wheels.erase(id);
  impl_->wheels->Rebuild(body);
}

bool PhysicsWorld::WheelExists(WheelId id) const { return FindWheel(*impl_, id) != nullptr; }

void PhysicsWorld::SetWheel(WheelId id, const WheelDesc& desc) {
  detail::WheelRec* rec = FindWheel(*impl_, id);
  if (rec == nullptr) return;
  const WheelDesc old = rec->desc;
  rec->desc = desc;
  // Torques, steering and tyre values are read each step; the geometry lives in Bullet.
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  const bool geometry = !same(old.position, desc.position) || !same(old.rotation, desc.rotation) ||
                        old.radius != desc.radius || old.suspensionDistance != desc.suspensionDistance;
  if (geometry) impl_->wheels->Rebuild(rec->body);
}

WheelState PhysicsWorld::GetWheelState(WheelId id) const {
  const detail::WheelRec* rec = FindWheel(*impl_, id);
  return rec ? impl_->wheels->PoseOf(*rec) : WheelState{};
}

}  // namespace corvend::physics
