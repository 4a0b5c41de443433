#pragma once

#include "bridge/custom_type_api.h"

namespace corvend::api {

// The scene manager, open to both contexts. Game scripts may not load, create, unload or
// activate a scene whose name is one of the platform's, nor move objects into such a
// scene (or move a platform object out of one), nor load a scene in single mode while a
// platform scene is loaded (that would unload it): those calls are refused; every other
// call goes on to the engine's own members.
class SceneManagerAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(SceneManagerAPI)

 public:
  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<SceneManagerAPI>(); }
  int32_t OverrideStaticMethod(core::LuauContext context, void* thread, std::string_view methodName,
                               int32_t numParameters, std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
};

}  // namespace corvend::api
