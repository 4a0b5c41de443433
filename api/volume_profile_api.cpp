/*
 * Gives scripts two argument-free calls on a volume profile, one for a single component found by
 * name and one for the whole component list. A wrong target, name or argument count gives -1.
 */
#include "api/volume_profile_api.h"

#include "api/api_call_args.h"
#include "core/luau_values.h"
#include "platform/engine/media/light.h"

namespace corvend::api {

using engine::VolumeProfile;

const object::Type& VolumeProfileAPI::GetAPIType() const { return object::TypeOf<VolumeProfile>(); }

int32_t VolumeProfileAPI::OverrideMemberMethod(core::LuauContext, void* thread, const object::Value& targetObject,
                                               std::string_view methodName, int32_t numParameters,
                                               std::span<const int32_t>, std::span<const void* const>,
                                               std::span<const int32_t>) {
  auto* profile = dynamic_cast<VolumeProfile*>(targetObject.AsObject());
  if (profile == nullptr || numParameters != 0) return -1;
  if (methodName == "GetDepthOfField") {
    object::Ref<engine::VolumeComponent> dof = profile->TryGet(std::string(kDepthOfField));
    // A profile without this component is not an error: the call succeeds with 0 results, which
    // differs from the -1 of an unhandled call.
    if (!dof) return 0;
    core::luau_values::WritePropertyToThreadObject(thread, object::Value(std::move(dof)));
    return 1;
  }
  if (methodName == "GetVolumeComponents") return detail::PushTable(thread, profile->components());
  return -1;
}

}  // namespace corvend::api
