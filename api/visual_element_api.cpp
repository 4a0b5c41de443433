/*
 * Answers script calls to Q and Query on UI elements and to SetColor on style colours. Both
 * overrides give -1 for a method name or target they do not handle, and pass a wrong argument
 * count to detail::Refuse. The element queries hand their results to the thread, while SetColor
 * returns none and instead replaces the value registered under the current call's id.
 */
#include "api/visual_element_api.h"

#include "api/api_call_args.h"
#include "bridge/bridge_services.h"
#include "core/luau_values.h"
#include "core/thread_data_manager.h"
#include "platform/engine/ui/visual_element.h"

namespace corvend::api {

using engine::VisualElement;

const object::Type& VisualElementAPI::GetAPIType() const { return object::TypeOf<VisualElement>(); }

std::vector<const object::Type*> VisualElementAPI::GetDescendantTypes() const {
  return {&object::TypeOf<engine::TemplateContainer>()};
}

int32_t VisualElementAPI::OverrideMemberMethod(core::LuauContext, void* thread, const object::Value& targetObject,
                                               std::string_view methodName, int32_t numParameters,
                                               std::span<const int32_t> kinds, std::span<const void* const> data,
                                               std::span<const int32_t> sizes) {
  const bool one = methodName == "Q";
  if (!one && methodName != "Query") return -1;
  auto* element = dynamic_cast<VisualElement*>(targetObject.AsObject());
  if (element == nullptr) return -1;
  // Q takes a name and an optional class name, Query just the name: Q("a", "b") passes and
  // Query("a", "b") is refused.
  if (one ? (numParameters != 1 && numParameters != 2) : numParameters != 1)
    return detail::Refuse(thread, kCountError);
  const detail::CallArgs args{thread, numParameters, kinds, data, sizes};
  const std::string name = args.String(0);
  if (one) {
    // String(1) is read only when a second argument exists; otherwise the class name is empty.
    const std::string className = numParameters == 2 ? args.String(1) : std::string();
    core::luau_values::WritePropertyToThreadObject(thread, object::Value(element->Q(name, className)));
    return 1;
  }
  // Query yields raw pointers, so each is wrapped in a Ref before the table is built. With no
  // match, an empty vector is still pushed.
  std::vector<object::Ref<VisualElement>> found;
  for (VisualElement* e : element->Query(name)) found.emplace_back(e);
  return detail::PushTable(thread, std::move(found));
}

const object::Type& StyleColorAPI::GetAPIType() const { return object::TypeOf<engine::StyleColor>(); }

int32_t StyleColorAPI::OverrideMemberMethod(core::LuauContext, void* thread, const object::Value& targetObject,
                                            std::string_view methodName, int32_t numParameters,
                                            std::span<const int32_t> kinds, std::span<const void* const> data,
                                            std::span<const int32_t> sizes) {
  if (methodName != "SetColor") return -1;
  const auto* held = targetObject.TryGet<engine::StyleColor>();
  if (held == nullptr) return -1;
  if (numParameters != 1) return detail::Refuse(thread, kCountError);
  const detail::CallArgs args{thread, numParameters, kinds, data, sizes};
  // The value the script holds, by the id the bridge names for this call: style colours
  // get an id of their own each time they are handed out, so their content finds none.
  const int32_t id = bridge::MemberOverrideTarget::InstanceId();
  const object::Value current = core::ThreadDataManager::GetObjectReference(thread, id, true, true);
  if (current.TryGet<engine::StyleColor>() == nullptr) return detail::Refuse(thread, kUnreachableError);
  // Working on a copy keeps the target, which is const here, unchanged.
  engine::StyleColor changed = *held;
  changed.value = args.Color(0);
  changed.keyword = engine::StyleKeyword::Null;
  // The old content's key goes first, while current still holds that content; then the same id is
  // bound to the changed copy.
  core::ThreadDataManager::DeleteReverseObjectKey(current);
  core::ThreadDataManager::UpdateReverseObjectKey(id, object::Value(changed));
  return 0;
}

}  // namespace corvend::api
