/*
 * Handles one extra method on rigid bodies, which applies a force whose mode arrives as a plain
 * number. A result of -1 means the call was not taken up here, 0 means it was done with nothing to
 * return, and bad arguments are refused with a message on the calling thread.
 */
#include "api/rigidbody_api.h"

#include <string>

#include "api/override_args.h"
#include "api/physics_call_args.h"
#include "platform/physics/rigidbody.h"

namespace corvend::api {

const object::Type& RigidbodyAPI::GetAPIType() const { return object::TypeOf<physics::Rigidbody>(); }

int32_t RigidbodyAPI::OverrideMemberMethod(core::LuauContext, void* thread, const object::Value& target,
                                           std::string_view methodName, int32_t numParameters,
                                           std::span<const int32_t> kinds, std::span<const void* const> data,
                                           std::span<const int32_t> sizes) {
  if (methodName != "AddForce_ForceMode") return -1;
  auto* body = dynamic_cast<physics::Rigidbody*>(target.AsObject());
  if (body == nullptr) return -1;
  if (numParameters != 2) return Refuse(thread, "Error: AddForce_ForceMode takes 2 parameters");
  const detail::PhysicsArgs a{thread, numParameters, kinds, data, sizes};
  const int32_t mode = a.Int(1);
  // The number comes from a script, so it is matched against the known modes before use: 5 applies
  // an acceleration, while 3 matches no case and is refused below.
  switch (static_cast<physics::ForceMode>(mode)) {
    case physics::ForceMode::Force:
    case physics::ForceMode::Impulse:
    case physics::ForceMode::VelocityChange:
    case physics::ForceMode::Acceleration:
      body->AddForce(a.Vector3(0), static_cast<physics::ForceMode>(mode));
      return 0;
  }
  return Refuse(thread, "Error: AddForce_ForceMode: " + std::to_string(mode) +
                                        " is not a force mode (0, 1, 2 or 5)");
}

}  // namespace corvend::api
