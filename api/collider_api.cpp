/*
 * Gives scripts a Raycast on colliders and character controllers that answers with the hit record,
 * or nil on a miss. Both API classes forward their override call to one shared function, which
 * checks the method name, the argument count and the target before it casts. A result of -1 means
 * nothing was pushed; 1 means one value is on the thread.
 */
#include "api/collider_api.h"

#include "api/physics_call_args.h"
#include "core/luau_values.h"
#include "platform/physics/character_controller.h"
#include "platform/physics/collider.h"
#include "platform/physics/collision.h"

namespace corvend::api {

namespace {

// Raycast(ray, maxDistance) on the target collider: the hit record or nil; 1.
int32_t ColliderRaycast(void* thread, const object::Value& target, std::string_view methodName,
                        const detail::PhysicsArgs& a) {
  // The count must be exactly two, so a call with the ray alone is turned down before argument 1
  // is read.
  if (methodName != "Raycast" || a.count() != 2) return -1;
  // A null object also casts to null, so a missing target and one of another type both end at the
  // next check.
  auto* collider = dynamic_cast<physics::Collider*>(target.AsObject());
  if (collider == nullptr) return -1;
  physics::RaycastHit hit;
  // The engine call takes the hit before the distance, while the script passes ray then distance,
  // so argument 1 comes last.
  if (!collider->Raycast(a.Ray(0), hit, a.Float(1))) {
    core::luau_values::WritePropertyToThreadNull(thread);
    return 1;
  }
  return detail::PushRecord(thread, object::Value(hit));
}

}  // namespace

const object::Type& ColliderAPI::GetAPIType() const { return object::TypeOf<physics::Collider>(); }

std::vector<const object::Type*> ColliderAPI::GetDescendantTypes() const {
  return {&object::TypeOf<physics::BoxCollider>(), &object::TypeOf<physics::SphereCollider>(),
          &object::TypeOf<physics::CapsuleCollider>(), &object::TypeOf<physics::MeshCollider>()};
}

int32_t ColliderAPI::OverrideMemberMethod(core::LuauContext, void* thread, const object::Value& target,
                                          std::string_view methodName, int32_t numParameters,
                                          std::span<const int32_t> kinds, std::span<const void* const> data,
                                          std::span<const int32_t> sizes) {
  return ColliderRaycast(thread, target, methodName, {thread, numParameters, kinds, data, sizes});
}

const object::Type& CharacterControllerAPI::GetAPIType() const {
  return object::TypeOf<physics::CharacterController>();
}

int32_t CharacterControllerAPI::OverrideMemberMethod(core::LuauContext, void* thread, const object::Value& target,
                                                     std::string_view methodName, int32_t numParameters,
                                                     std::span<const int32_t> kinds,
                                                     std::span<const void* const> data,
                                                     std::span<const int32_t> sizes) {
  return ColliderRaycast(thread, target, methodName, {thread, numParameters, kinds, data, sizes});
}

}  // namespace corvend::api
