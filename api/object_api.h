#pragma once

// The engine's base object type as scripts see it: Game scripts may not keep objects
// alive across scene loads; everything else goes on to the bridge.

#include <cstdint>

#include "bridge/custom_type_api.h"

namespace corvend::api {

class ObjectAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(ObjectAPI)

 public:
  static constexpr std::string_view kDontDestroyOnLoadRefusal =
      "[Corvend] Access denied to method DontDestroyOnLoad(). Instead, load a new offline scene to store "
      "persistent SceneObjects.";

  ObjectAPI() = default;

  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<ObjectAPI>(); }
  int32_t OverrideStaticMethod(core::LuauContext context, void* thread, std::string_view methodName,
                               int32_t numParameters, std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
};

}  // namespace corvend::api
