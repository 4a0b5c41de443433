/*
 * Handles ClearSelected and RaycastAll for scripts that hold an EventSystem. The target is cast
 * first, then name and parameter count are matched together, and -1 is returned for a wrong
 * target, an unmatched call or a null pointer argument.
 */
#include "api/event_system_api.h"

#include "api/api_call_args.h"
#include "platform/engine/ui/event_system.h"

namespace corvend::api {

using engine::EventSystem;

const object::Type& EventSystemAPI::GetAPIType() const { return object::TypeOf<EventSystem>(); }

int32_t EventSystemAPI::OverrideMemberMethod(core::LuauContext, void* thread, const object::Value& targetObject,
                                             std::string_view methodName, int32_t numParameters,
                                             std::span<const int32_t> kinds, std::span<const void* const> data,
                                             std::span<const int32_t> sizes) {
  auto* events = dynamic_cast<EventSystem*>(targetObject.AsObject());
  if (events == nullptr) return -1;
  if (methodName == "ClearSelected" && numParameters == 0) {
    events->ClearSelected();
    return 0;
  }
  if (methodName == "RaycastAll" && numParameters == 1) {
    const detail::CallArgs args{thread, numParameters, kinds, data, sizes};
    // Checked before use because RaycastAll takes a reference; the null case ends in -1, like an
    // unknown method.
    auto* pointer = args.As<engine::PointerEventData>(0);
    if (pointer == nullptr) return -1;
    return detail::PushTable(thread, events->RaycastAll(*pointer));
  }
  return -1;
}

}  // namespace corvend::api
