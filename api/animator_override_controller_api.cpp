/*
 * Handles one script call, SetClip, on an animator override controller, and answers -1 for the
 * rest. The call's raw parameter arrays are wrapped in CallArgs, which reads the clip name and the
 * new clip by position.
 */
#include "api/animator_override_controller_api.h"

#include "api/api_call_args.h"
#include "platform/engine/media/animation_clip.h"

namespace corvend::api {

using engine::AnimationClip;
using engine::AnimatorOverrideController;

const object::Type& AnimatorOverrideControllerAPI::GetAPIType() const {
  return object::TypeOf<AnimatorOverrideController>();
}

int32_t AnimatorOverrideControllerAPI::OverrideMemberMethod(core::LuauContext, void* thread,
                                                            const object::Value& targetObject,
                                                            std::string_view methodName, int32_t numParameters,
                                                            std::span<const int32_t> kinds,
                                                            std::span<const void* const> data,
                                                            std::span<const int32_t> sizes) {
  auto* controller = dynamic_cast<AnimatorOverrideController*>(targetObject.AsObject());
  // The cast gives null for an object of another type, so both a wrong target and another method
  // name end here, before an argument is read.
  if (controller == nullptr || methodName != "SetClip") return -1;
  const detail::CallArgs args{thread, numParameters, kinds, data, sizes};
  // A name the controller has no clip of changes nothing, as the engine's indexer does.
  controller->Set(args.String(0), object::Ref<AnimationClip>(args.As<AnimationClip>(1)));
  // Zero because the call pushes no results to the thread; -1 is kept for calls not handled here.
  return 0;
}

}  // namespace corvend::api
