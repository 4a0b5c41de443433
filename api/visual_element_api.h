#pragma once

#include "bridge/custom_type_api.h"

namespace corvend::api {

// UI-toolkit elements (and the template container): the element queries by name and
// class name, answered as one element or a table of them.
class VisualElementAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(VisualElementAPI)

 public:
  static constexpr std::string_view kCountError = "Error: Query takes 1 parameter";

  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<VisualElementAPI>(); }
  std::vector<const object::Type*> GetDescendantTypes() const override;
  int32_t OverrideMemberMethod(core::LuauContext context, void* thread, const object::Value& targetObject,
                               std::string_view methodName, int32_t numParameters,
                               std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
};

// The UI-toolkit style colour, a value the script holds by id: SetColor changes the held
// value itself, so later reads and uses of it see the new colour.
class StyleColorAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(StyleColorAPI)

 public:
  static constexpr std::string_view kCountError = "Error: SetColor takes 1 parameter";
  static constexpr std::string_view kUnreachableError =
      "Error: SetColor cannot reach the style colour the script holds (called outside a script's member call)";

  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<StyleColorAPI>(); }
  int32_t OverrideMemberMethod(core::LuauContext context, void* thread, const object::Value& targetObject,
                               std::string_view methodName, int32_t numParameters,
                               std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
};

}  // namespace corvend::api
