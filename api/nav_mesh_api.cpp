/*
 * Maps three script calls onto the navigation mesh queries and shares one way of answering. Each
 * branch fills the same hit record and success flag, and the code after the branches pushes either
 * the record or nil.
 */
#include "api/nav_mesh_api.h"

#include "api/physics_call_args.h"
#include "core/luau_values.h"
#include "platform/physics/nav_mesh.h"

namespace corvend::api {

const object::Type& NavMeshAPI::GetAPIType() const { return object::TypeOf<physics::NavMesh>(); }

int32_t NavMeshAPI::OverrideStaticMethod(core::LuauContext, void* thread, std::string_view methodName,
                                         int32_t numParameters, std::span<const int32_t> kinds,
                                         std::span<const void* const> data, std::span<const int32_t> sizes) {
  const detail::PhysicsArgs a{thread, numParameters, kinds, data, sizes};
  physics::NavMeshHit hit;
  bool found = false;
  if (methodName == "SamplePosition") {
    // The hit is an output on the C++ side only, so script parameters 1 and 2 land after it.
    found = physics::NavMesh::SamplePosition(a.Vector3(0), hit, a.Float(1), a.Int(2));
  } else if (methodName == "FindClosestEdge") {
    found = physics::NavMesh::FindClosestEdge(a.Vector3(0), hit, a.Int(1));
  } else if (methodName == "Raycast") {
    found = physics::NavMesh::Raycast(a.Vector3(0), a.Vector3(1), hit, a.Int(2));
  } else {
    return -1;
  }
  if (!found) {
    // Nil is pushed as a real result, hence the count of 1 and not 0.
    core::luau_values::WritePropertyToThreadNull(thread);
    return 1;
  }
  return detail::PushRecord(thread, object::Value(hit));
}

}  // namespace corvend::api
