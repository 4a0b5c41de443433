/*
 * Answers a script's static calls on the physics type. OverrideStaticMethod wraps the raw
 * parameters in PhysicsArgs and picks a handler by method name; the handler runs the engine query,
 * pushes its values on the script thread and returns how many it pushed. A result of -1 means the
 * call was not taken and nothing was pushed, while 0 is a real answer with no values.
 * RegisterPhysicsApi must run once before scripts can reach these classes.
 */
#include "api/physics_api.h"

#include <limits>

#include "api/collider_api.h"
#include "api/layer_mask_api.h"
#include "api/nav_mesh_api.h"
#include "api/physics_call_args.h"
#include "api/rigidbody_api.h"
#include "api/wheel_collider_api.h"
#include "core/luau_values.h"
#include "platform/object/registration.h"
#include "platform/physics/collider.h"
#include "platform/physics/physics.h"

namespace corvend::api {

namespace detail {

// Returns the number of values pushed, so a handler can return this call's result as its own.
int32_t PushRecord(void* thread, object::Value record) {
  core::luau_values::WritePropertyToThreadObject(thread, record);
  return 1;
}

}  // namespace detail

namespace {

namespace luau_values = core::luau_values;
using physics::Physics;
using physics::RaycastHit;

// The reach of a sphere or box cast when the script gives none; Raycast has no such default, since
// its distance is required.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The engine builds the ray from origin and direction, normalising the direction (a
// direction no longer than the epsilon becomes zero, which hits nothing).
engine::Vector3 RayDirection(const engine::Vector3& d) {
  // {0, 0, 7} becomes {0, 0, 1}, so the distance parameter stays in world units whatever the
  // length of the script's vector.
  return d.magnitude() <= luau_values::kNormalizeEpsilon ? engine::Vector3{0, 0, 0} : d.normalized();
}

// Origin, direction and distance are required; mask and trigger setting may follow.
int32_t Raycast(const detail::PhysicsArgs& a) {
  if (a.count() < 3 || a.count() > 5) return -1;
  RaycastHit hit;
  const bool did = Physics::Raycast(a.Vector3(0), RayDirection(a.Vector3(1)), &hit, a.Float(2),
                                    a.IntOr(3, PhysicsAPI::kDefaultLayerMask), detail::TriggersOr(a, 4));
  return PhysicsAPI::WriteRaycastResultToThread(a.thread(), did, hit);
}

// The radius sits between origin and direction, so the optional distance, mask and trigger setting
// start at index 3.
int32_t SphereCast(const detail::PhysicsArgs& a) {
  if (a.count() < 3 || a.count() > 6) return -1;
  RaycastHit hit;
  const bool did = Physics::SphereCast(a.Vector3(0), a.Float(1), a.Vector3(2), &hit, a.FloatOr(3, kInfinity),
                                       a.IntOr(4, PhysicsAPI::kDefaultLayerMask), detail::TriggersOr(a, 5));
  return PhysicsAPI::WriteRaycastResultToThread(a.thread(), did, hit);
}

// There is no count check here: with the direction left out the cast runs with a zero direction
// and answers a miss, one false.
int32_t BoxCast(const detail::PhysicsArgs& a) {
  RaycastHit hit;
  const engine::Quaternion orientation = a.count() >= 4 ? a.Rotation(3) : engine::Quaternion::identity;
  const bool did = Physics::BoxCast(a.Vector3(0), a.Vector3(1), a.Vector3(2), &hit, orientation,
                                    a.FloatOr(4, kInfinity), a.IntOr(5, PhysicsAPI::kDefaultLayerMask),
                                    detail::TriggersOr(a, 6));
  return PhysicsAPI::WriteRaycastResultToThread(a.thread(), did, hit);
}

// Answers the whole hit record instead of separate values. A miss pushes nothing and returns 0,
// which differs from the -1 of a wrong count.
int32_t RaycastLegacy(const detail::PhysicsArgs& a) {
  if (a.count() < 3 || a.count() > 4) return -1;
  RaycastHit hit;
  if (!Physics::Raycast(a.Vector3(0), RayDirection(a.Vector3(1)), &hit, a.Float(2),
                        a.IntOr(3, PhysicsAPI::kDefaultLayerMask)))
    return 0;
  return detail::PushRecord(a.thread(), object::Value(hit));
}

}  // namespace

int32_t detail::InvertMask(const PhysicsArgs& a) {
  if (a.count() != 1) return -1;
  // The complement of n is -n - 1: 0 gives -1, -5 gives 4 and 6 gives -7.
  luau_values::WritePropertyToThreadInt32(a.thread(), ~a.Int(0));
  return 1;
}

const object::Type& PhysicsAPI::GetAPIType() const { return object::TypeOf<Physics>(); }

int32_t PhysicsAPI::OverrideStaticMethod(core::LuauContext, void* thread, std::string_view methodName,
                                         int32_t numParameters, std::span<const int32_t> kinds,
                                         std::span<const void* const> data, std::span<const int32_t> sizes) {
  const detail::PhysicsArgs a{thread, numParameters, kinds, data, sizes};
  if (methodName == "Raycast" || methodName == "VornRaycast") return Raycast(a);
  if (methodName == "SphereCast") return SphereCast(a);
  if (methodName == "BoxCast") return BoxCast(a);
  if (methodName == "RaycastLegacy") return RaycastLegacy(a);
  if (methodName == "InvertMask") return detail::InvertMask(a);
  return -1;
}

// The returned count must match the pushes above it, and the order is what scripts unpack: hit
// flag, point, normal, collider.
int32_t PhysicsAPI::WriteRaycastResultToThread(void* thread, bool didHit, const RaycastHit& hit) {
  luau_values::WritePropertyToThreadBoolean(thread, didHit);
  if (!didHit) return 1;
  luau_values::WritePropertyToThreadVector3(thread, hit.point);
  luau_values::WritePropertyToThreadVector3(thread, hit.normal);
  luau_values::WritePropertyToThreadObject(thread, object::Value(hit.collider()));
  return 4;
}

void RegisterPhysicsApi(object::Module& m) {
  // Registration happens once per process: a later call returns at once, even when it passes
  // another module.
  static bool done = false;
  if (done) return;
  done = true;
  physics::RegisterPhysicsTypes();
  constexpr std::string_view kNamespace = "Corvend.Api";
  const object::LuauAPIAttribute both(object::LuauAPIAttribute::kAllContexts);
  // The type cannot be deduced from the name argument, so the calls below spell out operator()
  // with the class.
  auto add = [&]<class T>(std::string_view name) {
    object::Register<T>(m, kNamespace, name).template Base<bridge::BaseLuaAPIObject>().template Constructor<>().Attribute(both);
  };
  add.operator()<PhysicsAPI>("PhysicsAPI");
  add.operator()<LayerMaskAPI>("LayerMaskAPI");
  add.operator()<ColliderAPI>("ColliderAPI");
  add.operator()<CharacterControllerAPI>("CharacterControllerAPI");
  add.operator()<WheelColliderAPI>("WheelColliderAPI");
  add.operator()<RigidbodyAPI>("RigidbodyAPI");
  add.operator()<NavMeshAPI>("NavMeshAPI");
  LayerMaskAPI::Install();
}

}  // namespace corvend::api
