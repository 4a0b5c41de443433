#include "api/visual_element_api.h"

#include "api/api_call_args.h"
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
  if (one ? (numParameters != 1 && numParameters != 2) : numParameters != 1)
    return detail::Refuse(thread, kCountError);
  const detail::CallArgs args{thread, numParameters, kinds, data, sizes};
  const std::string name = args.String(0);
  if (one) {
    const std::string className = numParameters == 2 ? args.String(1) : std::string();
    core::LuauCore::WritePropertyToThreadObject(thread, object::Value(element->Q(name, className)));
    return 1;
  }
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
  // The id the script holds, found by the value as it is now; the entry is re-keyed by
  // the new value, as property writes on held values do. A value that gets an id of its
  // own each time it is handed out cannot be found by its content: the override is not
  // told the id, so it refuses rather than change a copy.
  const int32_t before = core::ThreadDataManager::HighestIssuedId();
  const int32_t id = core::ThreadDataManager::GetOrCreateObjectId(targetObject);
  if (id > before) {
    core::ThreadDataManager::DeleteObjectReferencesList(std::span<const int32_t>(&id, 1));
    return detail::Refuse(thread, kUnreachableError);
  }
  engine::StyleColor changed = *held;
  changed.value = args.ColorAt(0);
  changed.keyword = engine::StyleKeyword::Null;
  core::ThreadDataManager::DeleteReverseObjectKey(targetObject);
  core::ThreadDataManager::UpdateReverseObjectKey(id, object::Value(changed));
  return 0;
}

}  // namespace corvend::api
