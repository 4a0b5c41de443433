/*
 * Turns two wheel queries that fill out parameters into script results. Both take no arguments,
 * and anything else gives -1.
 */
#include "api/wheel_collider_api.h"

#include "api/physics_call_args.h"
#include "core/luau_values.h"
#include "platform/physics/wheel_collider.h"

namespace corvend::api {

const object::Type& WheelColliderAPI::GetAPIType() const { return object::TypeOf<physics::WheelCollider>(); }

int32_t WheelColliderAPI::OverrideMemberMethod(core::LuauContext, void* thread, const object::Value& target,
                                               std::string_view methodName, int32_t numParameters,
                                               std::span<const int32_t>, std::span<const void* const>,
                                               std::span<const int32_t>) {
  auto* wheel = dynamic_cast<physics::WheelCollider*>(target.AsObject());
  if (wheel == nullptr || numParameters != 0) return -1;
  if (methodName == "GetGroundHit") {
    physics::WheelHit hit;
    // Off the ground the record is not pushed, so the script gets 0 results and never sees an
    // unfilled hit.
    if (!wheel->GetGroundHit(hit)) return 0;
    return detail::PushRecord(thread, object::Value(hit));
  }
  if (methodName == "GetWorldPose") {
    engine::Vector3 position;
    engine::Quaternion rotation;
    wheel->GetWorldPose(position, rotation);
    // The push order is the order the script receives: position first, then rotation. The 2
    // returned below must match the number of values written here.
    core::luau_values::WritePropertyToThreadVector3(thread, position);
    core::luau_values::WritePropertyToThreadQuaternion(thread, rotation);
    return 2;
  }
  return -1;
}

}  // namespace corvend::api
