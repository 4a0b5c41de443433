/*
 * Adds two particle calls for scripts: one hands out a default EmitParams, the other emits a
 * limited number of particles at a given position. Calls with another name or parameter count get
 * -1 and are not handled here.
 */
#include "api/particle_system_api.h"

#include <algorithm>

#include "api/api_call_args.h"
#include "core/luau_values.h"
#include "platform/engine/media/particle_system.h"

namespace corvend::api {

using engine::EmitParams;
using engine::ParticleSystem;

const object::Type& ParticleSystemAPI::GetAPIType() const { return object::TypeOf<ParticleSystem>(); }

int32_t ParticleSystemAPI::OverrideStaticMethod(core::LuauContext, void* thread, std::string_view methodName,
                                                int32_t numParameters, std::span<const int32_t>,
                                                std::span<const void* const>, std::span<const int32_t>) {
  if (methodName != "MakeEmitParams" || numParameters != 0) return -1;
  core::luau_values::WritePropertyToThreadObject(thread, object::Value(EmitParams{}));
  return 1;
}

int32_t ParticleSystemAPI::OverrideMemberMethod(core::LuauContext, void* thread, const object::Value& targetObject,
                                                std::string_view methodName, int32_t numParameters,
                                                std::span<const int32_t> kinds, std::span<const void* const> data,
                                                std::span<const int32_t> sizes) {
  auto* system = dynamic_cast<ParticleSystem*>(targetObject.AsObject());
  // The cast gives null for a target that is not a particle system, and such a call is declined
  // before any parameter is read.
  if (system == nullptr || methodName != "EmitAtPosition" || numParameters != 2) return -1;
  const detail::CallArgs args{thread, numParameters, kinds, data, sizes};
  const int32_t count = args.Int(0);
  // Only a warning: the call goes on with the count cut to the limit below.
  if (count > maxEmitCount)
    engine::Debug::LogWarning("EmitAtPosition: " + std::to_string(count) + " particles asked, " +
                              std::to_string(maxEmitCount) + " emitted (the most one call emits)");
  EmitParams params;
  params.position = args.Vector3(1);
  // The position is marked as set explicitly, since assigning the field alone does not change this
  // flag.
  params.positionSet = true;
  params.applyShapeToPosition = true;
  system->Emit(params, std::min(count, maxEmitCount));
  // Handled, with no value for the script.
  return 0;
}

}  // namespace corvend::api
